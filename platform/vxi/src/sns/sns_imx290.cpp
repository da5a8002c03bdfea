/* Sensor library of the IMX290: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsImx290Obj, "IMX290")
