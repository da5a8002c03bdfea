/* Sensor library of the IMX415: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsImx415Obj, "IMX415")
