/* Sensor library of the IMX335: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsImx335Obj, "IMX335")
