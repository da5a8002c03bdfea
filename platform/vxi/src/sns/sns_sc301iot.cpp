/* Sensor library of the SC301IOT: its driver object. */
#include "vxi_sensor.h"

VXI_SIM_SENSOR_OBJECT(stSnsSc301iotObj, "SC301IOT")
