/*
 * What the sensor libraries share with the media library: each library's
 * object forwards to these calls with its sensor's name.
 */
#ifndef VXI_SENSOR_H
#define VXI_SENSOR_H

#include "vxi_isp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C entry points that sensor objects call into, and a macro that builds such an
   object. For each object the macro generates small static functions that add the sensor's name as
   first argument and pass the rest on, then gathers them in a constant VXI_SNS_OBJ_S table. A
   caller holding the table thus never supplies the name itself. The generated functions are
   prefixed with the object's name, so several objects can share one source file. */
int32_t VxiSimSensorRegister(const char *name, int32_t pipe, const VXI_ALG_LIB_S *ae,
                             const VXI_ALG_LIB_S *awb, const VXI_ALG_LIB_S *alg);
/* The table's unregister function also receives the three algorithm library pointers, but the
   macro drops them: name and pipe are all that arrive here. */
int32_t VxiSimSensorUnRegister(const char *name, int32_t pipe);
/* The result goes back to the table's caller unchanged, as with the other forwarders. */
int32_t VxiSimSensorSetBus(const char *name, int32_t pipe, int32_t bus);
int32_t VxiSimSensorStandby(const char *name, int32_t pipe);
int32_t VxiSimSensorRestart(const char *name, int32_t pipe);
/* Takes no pipe, unlike its siblings. It fills the ninth slot of the table; slots six to eight are
   null, so a caller must test those before calling. The initialiser is positional, so its order
   has to follow the members of VXI_SNS_OBJ_S. */
int32_t VxiSimSensorSlaveMode(const char *name, int32_t slave, int32_t mode);

#ifdef __cplusplus
}
#endif

/* One sensor library: its object, forwarding with the sensor's name. */
#define VXI_SIM_SENSOR_OBJECT(obj, name)                                                              \
    static int32_t obj##Reg(int32_t p, const VXI_ALG_LIB_S *a, const VXI_ALG_LIB_S *w,                \
                            const VXI_ALG_LIB_S *g) {                                                 \
        return VxiSimSensorRegister(name, p, a, w, g);                                                \
    }                                                                                                 \
    static int32_t obj##UnReg(int32_t p, const VXI_ALG_LIB_S *, const VXI_ALG_LIB_S *,                \
                              const VXI_ALG_LIB_S *) {                                                \
        return VxiSimSensorUnRegister(name, p);                                                       \
    }                                                                                                 \
    static int32_t obj##Bus(int32_t p, int32_t b) {                                                   \
        return VxiSimSensorSetBus(name, p, b);                                                        \
    }                                                                                                 \
    static int32_t obj##Standby(int32_t p) {                                                          \
        return VxiSimSensorStandby(name, p);                                                          \
    }                                                                                                 \
    static int32_t obj##Restart(int32_t p) {                                                          \
        return VxiSimSensorRestart(name, p);                                                          \
    }                                                                                                 \
    static int32_t obj##Slave(int32_t s, int32_t m) {                                                 \
        return VxiSimSensorSlaveMode(name, s, m);                                                     \
    }                                                                                                 \
    extern "C" const VXI_SNS_OBJ_S obj = {obj##Reg, obj##UnReg, obj##Bus, obj##Standby, obj##Restart, \
                                          nullptr,  nullptr,    nullptr,  obj##Slave};

#endif
