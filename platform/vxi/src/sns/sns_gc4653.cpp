/* Sensor library of the GC4653: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsGc4653Obj, "GC4653")
