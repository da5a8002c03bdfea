/* Sensor library of the OPN8018: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsOpn8018Obj, "OPN8018")
