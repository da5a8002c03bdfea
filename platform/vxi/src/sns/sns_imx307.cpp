/* Sensor library of the IMX307: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsImx307Obj, "IMX307")
