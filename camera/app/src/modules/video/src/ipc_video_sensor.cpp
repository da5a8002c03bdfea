// Sensor detection: chip-id probe over I2C, the per-boot cache and the fix-up
// of the configuration to the fitted sensor.
#include "ipc_video_sensor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ipc_board.h"
#include "ipc_board_bus.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "vxi_vi.h"

namespace {

// The Linux I2C_SLAVE_FORCE request. It sets the slave address even if a kernel driver already
// holds it, where plain I2C_SLAVE would fail as busy.
constexpr unsigned long kI2cSlaveForce = 0x0706;
constexpr unsigned int kSensorClockHz = 24000000;
constexpr unsigned int kStandbyReg = 0x3000;
constexpr useconds_t kWakeUpUs = 33000;
// Mode 4 is the 30 fps entry, as in the default rate table of the refresh callbacks.
constexpr unsigned int kFpsMode30 = 4;

// Probed from top to bottom, and also indexed by sensor type in FixUpSensor. The rows therefore
// have to stay in the order of the type values and in step with kFixUp.
const IPC_SNS_PROBE_S kProbe[] = {
    {IPC_SENSOR_IMX307, "IMX307", 0x34, 0x348f, 0x348e, 0x0290},
    {IPC_SENSOR_IMX335, "IMX335", 0x34, 0x3912, 0x3913, 0x3305},
    {IPC_SENSOR_GC4653, "GC4653", 0x52, 0x03f0, 0x03f1, 0x4653},
    {IPC_SENSOR_IMX415, "IMX415", 0x34, 0x30d9, 0x30da, 0x0602},
    {IPC_SENSOR_SC301IOT, "SC301IOT", 0x60, 0x3107, 0x3108, 0xcc40},
};

// How a detected sensor changes the configuration.
struct FixUp {
    const char *resDefault;
    double resMin, resMax;
    const char *nnDefault;
    double nnMin, nnMax;
    int lane; /* -1: two lanes with two sensors, else four */
    unsigned int resolution;
};

// One row per sensor type, in the order of kProbe. The third row, for GC4653, allows resolutions 5
// to 7 with default "7", NN sizes 4 to 7, and sets lane value 1.
const FixUp kFixUp[] = {
    {"5", 4.0, 5.0, "4", 4.0, 5.0, -1, IPC_VIDEO_RES_1080P},
    {"8", 5.0, 8.0, "4", 4.0, 8.0, -1, IPC_VIDEO_RES_5M},
    {"7", 5.0, 7.0, "4", 4.0, 7.0, 1, IPC_VIDEO_RES_4M},
    {"9", 5.0, 9.0, "4", 4.0, 9.0, 0, IPC_VIDEO_RES_4K},
    {"6", 5.0, 6.0, "4", 4.0, 6.0, 1, IPC_VIDEO_RES_3M},
};

// The result is a mode value, not a number of lanes: 1 stands for two lanes and 0 for four. Rule
// -1 with two sensors gives 1, with one sensor 0; rules 0 and 1 are returned as they are.
unsigned int Lane(int rule, int snsNum) {
    if (rule >= 0)
        return static_cast<unsigned int>(rule);
    return snsNum > 1 ? 1 : 0;
}

// The table ends at the first entry without a name. A null table is accepted and gives nullptr,
// like a name that is not found.
IPC_CFG_OPTION_S *FindOption(IPC_CFG_OPTION_S *table, const char *name) {
    for (IPC_CFG_OPTION_S *o = table; o && o->pszName; o++)
        if (strcmp(o->pszName, name) == 0)
            return o;
    return nullptr;
}

// Changes the entry in place, so the table it belongs to carries the new range from here on. A
// default longer than the field is cut.
void SetLimits(IPC_CFG_OPTION_S *o, const char *def, double min, double max) {
    snprintf(o->szDefault, sizeof o->szDefault, "%s", def);
    o->dMin = min;
    o->dMax = max;
}

std::string CachePath(int sensor) {
    char board[32];
    snprintf(board, sizeof board, IPC_SENSOR_CACHE_FILE, sensor);
    return ipc::RootPath(board);
}

// The cached name, or false without a readable cache file.
bool ReadCache(int sensor, char (&name)[16]) {
    FILE *f = fopen(CachePath(sensor).c_str(), "r");
    if (!f)
        return false;
    memset(name, 0, sizeof name);
    // An empty file counts as a readable cache with an empty name. The result says whether the
    // file could be opened, not whether it held anything.
    if (!fgets(name, sizeof name, f))
        name[0] = '\0';
    fclose(f);
    // At most 15 characters are read, and a line ending is cut off so that the name can be
    // compared and looked up.
    name[strcspn(name, "\r\n")] = '\0';
    return true;
}

void WriteCache(int sensor, const char *name) {
    FILE *f = fopen(CachePath(sensor).c_str(), "w+");
    if (!f) {
        IPC_LOG_ERR(VIDEO, "open %s failed!\n", CachePath(sensor).c_str());
        return;
    }
    // The precision limits the name to what the configuration field can hold with its terminator.
    // Opening with "w+" has already emptied the old file.
    fprintf(f, "%.*s", IPC_CFG_SNS_TYPE_LEN - 1, name);
    fclose(f);
}

// An IMX335 starts in standby and answers 0 from its id registers until woken.
void WakeImx335(int bus, unsigned int addr) {
    int fd = IPC_SENSOR_I2cInit(bus, addr);
    if (fd < 0) {
        IPC_LOG_ERR(VIDEO, "I2c init error!\n");
        return;
    }
    // A value of 0 means the sensor is awake, so neither the write nor the wait is needed. A
    // failed read also gives 0 and is treated the same way.
    if (IPC_SENSOR_I2cRead(fd, kStandbyReg) != 0) {
        // Register address, high byte first, then the value: 0x30, 0x00, 0x00 clears register
        // 0x3000. The 33 ms pause gives the chip time before its id is read.
        const unsigned char wake[3] = {kStandbyReg >> 8, kStandbyReg & 0xff, 0x00};
        if (IPC_BOARD_BusWrite(fd, wake, sizeof wake) != static_cast<ssize_t>(sizeof wake))
            IPC_LOG_ERR(VIDEO, "I2C_WRITE error!\n");
        usleep(kWakeUpUs);
    }
    IPC_BOARD_BusClose(fd);
}

// The chip id a row's registers give, 0 when the high byte reads 0.
unsigned int ReadId(int bus, const IPC_SNS_PROBE_S &row, bool *opened) {
    int fd = IPC_SENSOR_I2cInit(bus, row.u32I2cAddr);
    *opened = fd >= 0;
    if (fd < 0)
        return 0;
    unsigned int high = IPC_SENSOR_I2cRead(fd, row.u32IdRegHigh);
    unsigned int id = 0;
    // With 0x33 in the high register and 0x05 in the low one the id is 0x33 * 256 + 0x05 = 0x3305,
    // the IMX335. A high byte of 0 saves the second read, and opened tells that case from a bus
    // that did not open.
    if (high != 0)
        id = high * 256 + IPC_SENSOR_I2cRead(fd, row.u32IdRegLow);
    IPC_BOARD_BusClose(fd);
    IPC_LOG_PRI(VIDEO, "sensor id: %x\n", id);
    return id;
}

// Corrects the records of one sensor to the detected type; false when the
// option tables are not there (the sensor is left for the next start).
bool FixUpSensor(int s, int type, IPC_CFG_VIDEO_S *video) {
    IPC_CFG_OPTION_S *streamOpt = nullptr;
    IPC_CFG_OPTION_S *capOpt = nullptr;
    if (IPC_CFG_GetOptions(2 * s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &streamOpt) != 0 ||
        IPC_CFG_GetOptions(0, IPC_CFG_PARAM_CAPABILITY, 0, &capOpt) != 0) {
        IPC_LOG_ERR(VIDEO, "cfg get options failed!\n");
        return false;
    }
    // A type outside the tables changes nothing and still gives true; this test also guards the
    // two table lookups below.
    if (type < IPC_SENSOR_IMX307 || type > IPC_SENSOR_SC301IOT)
        return true;
    IPC_CFG_VIN_S *vin = &video->astVin[s];
    const FixUp &fx = kFixUp[type];
    bool sameName = strncmp(vin->szSnsType, kProbe[type].pszName, IPC_CFG_SNS_TYPE_LEN) == 0;
    // The name already matches, so limits and resolution stay. The lane value is still set again,
    // because for this type it depends on how many sensors are configured.
    if (type == IPC_SENSOR_IMX307 && sameName) {
        vin->u32InputLane = Lane(fx.lane, video->s32SnsNum);
        IPC_CFG_SetParam(s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, vin);
        return true;
    }
    if (sameName)
        return true;
    IPC_CFG_OPTION_S *res = FindOption(streamOpt, "Resolution");
    IPC_CFG_OPTION_S *nn = FindOption(capOpt, "NNSize");
    // Both entries are looked up before either is changed, so a missing one leaves the two tables
    // as they were.
    if (!res || !nn) {
        IPC_LOG_ERR(VIDEO, "cfg get options failed!\n");
        return false;
    }
    SetLimits(res, fx.resDefault, fx.resMin, fx.resMax);
    SetLimits(nn, fx.nnDefault, fx.nnMin, fx.nnMax);
    // Saved right after the NN limits changed in the capability table. The sensor and stream
    // records are stored separately below.
    IPC_CFG_SaveCapabilityCfg();
    memset(vin->szSnsType, 0, sizeof vin->szSnsType);
    snprintf(vin->szSnsType, sizeof vin->szSnsType, "%s", kProbe[type].pszName);
    vin->u32FpsMode = kFpsMode30;
    vin->u32InputLane = Lane(fx.lane, video->s32SnsNum);
    // A record that cannot be stored is logged and the fix-up goes on. The caller's copy in video
    // holds the new values either way.
    if (IPC_CFG_SetParam(s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, vin) != 0)
        IPC_LOG_ERR(VIDEO, "set vin param of sensor %d failed!\n", s);
    // The main stream of sensor s has index 2 * s, so for sensor 1 this is stream 2. The sub
    // stream is left alone.
    IPC_CFG_STREAM_S *stream = &video->astStream[2 * s];
    stream->u32Resolution = fx.resolution;
    if (IPC_CFG_SetParam(2 * s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, stream) != 0)
        IPC_LOG_ERR(VIDEO, "set stream param of channel %d failed!\n", 2 * s);
    return true;
}

}  // namespace

// Opens the bus and selects the device. The caller owns the descriptor and has to close it with
// IPC_BOARD_BusClose; on failure it is already closed and -1 is returned.
extern "C" int IPC_SENSOR_I2cInit(int s32Bus, unsigned int u32Addr) {
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/i2c-%d", s32Bus);
    int fd = IPC_BOARD_BusOpen(dev, O_RDWR);
    if (fd < 0) {
        IPC_LOG_ERR(VIDEO, "Open %s error!\n", dev);
        return -1;
    }
    // Addresses here are in 8-bit form with the read/write bit, while Linux expects 7 bits: 0x34
    // becomes 0x1a, 0x60 becomes 0x30.
    if (IPC_BOARD_BusIoctl(fd, kI2cSlaveForce,
                           reinterpret_cast<void *>(static_cast<uintptr_t>(u32Addr >> 1))) < 0) {
        IPC_LOG_ERR(VIDEO, "I2C_SLAVE_FORCE error!\n");
        IPC_BOARD_BusClose(fd);
        return -1;
    }
    return fd;
}

// Sends the 16-bit register address, high byte first, then reads one byte. Errors give 0 as well,
// so a caller cannot tell a failed transfer from a register that holds 0.
extern "C" unsigned char IPC_SENSOR_I2cRead(int s32Fd, unsigned int u32Reg) {
    const unsigned char reg[2] = {static_cast<unsigned char>(u32Reg >> 8),
                                  static_cast<unsigned char>(u32Reg)};
    if (IPC_BOARD_BusWrite(s32Fd, reg, sizeof reg) != static_cast<ssize_t>(sizeof reg)) {
        IPC_LOG_ERR(VIDEO, "I2C_WRITE error!\n");
        return 0;
    }
    unsigned char value = 0;
    if (IPC_BOARD_BusRead(s32Fd, &value, 1) != 1) {
        IPC_LOG_ERR(VIDEO, "I2C_READ error!\n");
        return 0;
    }
    return value;
}

extern "C" int IPC_SENSOR_GetId(int s32Sensor, int s32Bus) {
    if (VXI_MIPI_RX_MipiDevInit() != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_MIPI_RX_MipiDevInit failed !\n");
        return -1;
    }
    // The sensor gets its clock and a reset before the first I2C access. Both ways out after this
    // point switch the clock off again and close the MIPI device.
    VXI_SNS_CLK_S clk = {static_cast<uint32_t>(s32Sensor), kSensorClockHz};
    VXI_MIPI_RX_EnableSensorClock(&clk);
    VXI_MIPI_RX_ResetSensor(static_cast<uint32_t>(s32Sensor));
    for (const IPC_SNS_PROBE_S &row : kProbe) {
        // The wake-up has to come before this row's id is read, since a sleeping chip would answer
        // 0 and not match.
        if (row.s32Type == IPC_SENSOR_IMX335)
            WakeImx335(s32Bus, row.u32I2cAddr);
        bool opened = false;
        unsigned int id = ReadId(s32Bus, row, &opened);
        if (opened && id == row.u32ExpectedId) {
            IPC_LOG_PRI(VIDEO, "sensor is %s\n", row.pszName);
            VXI_MIPI_RX_DisableSensorClock(static_cast<uint32_t>(s32Sensor));
            VXI_MIPI_RX_MipiDevExit();
            return row.s32Type;
        }
    }
    VXI_MIPI_RX_DisableSensorClock(static_cast<uint32_t>(s32Sensor));
    VXI_MIPI_RX_MipiDevExit();
    return IPC_SENSOR_UNKNOWN;
}

// Brings the configuration in line with the fitted sensors. A cached name spares the I2C probe;
// trouble with one sensor is passed over so that the other is still checked, and the result is 0
// once both pointers are valid.
extern "C" int IPC_SENSOR_TypeCheck(IPC_CFG_CAPABILITY_S *pstCapability, IPC_CFG_VIDEO_S *pstVideo) {
    if (!pstCapability || !pstVideo)
        return -1;
    for (int s = 0; s < IPC_CFG_SNS_NUM; s++) {
        // Besides disabled sensors, sensor 1 is left out when the second position is a TOF sensor.
        if (!(pstCapability->u8SnsEnable & (1u << s)) || (s == 1 && pstCapability->u8TOFSns))
            continue;
        IPC_CFG_VIN_S *vin = &pstVideo->astVin[s];
        char cached[16];
        int type;
        if (ReadCache(s, cached)) {
            // The cached name contains the configured one, so this sensor was dealt with earlier
            // in this boot. If they differ, the type comes from the cached name and the chip is
            // not probed.
            if (strstr(cached, vin->szSnsType) != nullptr)
                continue;
            type = IPC_VIDEO_GetSnsType(cached);
        } else {
            type = IPC_SENSOR_GetId(s, vin->s32BusId);
        }
        if (type == IPC_SENSOR_UNKNOWN)
            continue;
        if (!FixUpSensor(s, type, pstVideo))
            continue;
        // Written after the fix-up, when the record holds the corrected name. If the fix-up
        // returned false, no cache is written and the next start tries again.
        WriteCache(s, vin->szSnsType);
    }
    return 0;
}
