/*
 * i2c and spi buses: device nodes on the camera, simulated chips on a host
 * (see ipc_board_bus.h for how they are fitted).
 */
#include "ipc_board_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_board.h"

namespace {

struct Chip {
    std::string name;
    unsigned addr; /* 7-bit */
    bool wide;     /* 16-bit register numbers */
    std::map<unsigned, unsigned char> regs;
    unsigned idLo = 0, idHi = 0; /* registers held at 0 while in standby */
};

struct Flash {
    std::vector<unsigned char> data;
};

struct Open {
    bool spi = false;
    int bus = -1;
    std::string spiName;
    unsigned addr = 0;
    unsigned ptr = 0;
    unsigned char mode = 0, bits = 8;
    unsigned speed = 0;
};

struct Sim {
    std::mutex mu;
    bool loaded = false;
    std::map<int, std::vector<Chip>> i2c; /* by bus */
    std::map<std::string, Flash> spi;     /* by "B.C" */
    std::map<int, Open> fds;
};

Sim &S() {
    static Sim *s = new Sim;
    return *s;
}

bool MakeChip(const std::string &name, Chip &c) {
    struct Known {
        const char *name;
        unsigned addr;
        bool wide;
        unsigned hiReg, loReg, id;
    };
    static const Known kKnown[] = {
        {"IMX307", 0x1a, true, 0x348f, 0x348e, 0x0290},   {"IMX335", 0x1a, true, 0x3912, 0x3913, 0x3305},
        {"GC4653", 0x29, true, 0x03f0, 0x03f1, 0x4653},   {"IMX415", 0x1a, true, 0x30d9, 0x30da, 0x0602},
        {"SC301IOT", 0x30, true, 0x3107, 0x3108, 0xcc40}, {"OPN8018", 0x71, false, 0, 0, 0},
    };
    for (const Known &k : kKnown) {
        if (name != k.name)
            continue;
        c = Chip{k.name, k.addr, k.wide, {}, k.loReg, k.hiReg};
        if (k.wide) {
            c.regs[k.hiReg] = static_cast<unsigned char>(k.id >> 8);
            c.regs[k.loReg] = static_cast<unsigned char>(k.id & 0xff);
        }
        if (name == "IMX335")
            c.regs[0x3000] = 1;
        return true;
    }
    return false;
}

void Load(Sim &s) {
    if (s.loaded)
        return;
    s.loaded = true;
    std::string text;
    if (const char *env = getenv("IPCAM_BUS_DEVICES")) {
        text = env;
        for (char &ch : text)
            if (ch == ';')
                ch = '\n';
    } else {
        std::ifstream f(ipc::RootPath("/var/board/bus-devices"));
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream w(line);
        std::string kind, where, chip, image;
        if (!(w >> kind >> where >> chip) || kind[0] == '#')
            continue;
        if (kind == "i2c") {
            Chip c;
            if (MakeChip(chip, c))
                s.i2c[atoi(where.c_str())].push_back(c);
        } else if (kind == "spi" && chip == "FLASH") {
            Flash fl;
            fl.data.assign(0x80000, 0xff);
            if (w >> image) {
                std::ifstream f(ipc::RootPath(image), std::ios::binary);
                std::vector<unsigned char> img((std::istreambuf_iterator<char>(f)),
                                               std::istreambuf_iterator<char>());
                std::copy(img.begin(), img.begin() + std::min(img.size(), fl.data.size()), fl.data.begin());
            }
            s.spi[where] = fl;
        }
    }
}

Chip *FindChip(Sim &s, const Open &o) {
    auto it = s.i2c.find(o.bus);
    if (it == s.i2c.end())
        return nullptr;
    for (Chip &c : it->second)
        if (c.addr == o.addr)
            return &c;
    return nullptr;
}

/* The chip an i2c descriptor addresses, errno set when there is none. */
Chip *Addressed(Sim &s, int fd, const void *buf, Open **open) {
    auto it = s.fds.find(fd);
    if (it == s.fds.end() || it->second.spi || !buf) {
        errno = EBADF;
        return nullptr;
    }
    *open = &it->second;
    Chip *c = FindChip(s, it->second);
    if (!c) errno = ENXIO;  // nobody acknowledges the address
    return c;
}

unsigned char ReadReg(const Chip &c, unsigned reg) {
    auto sb = c.regs.find(0x3000);
    if (c.name == "IMX335" && sb != c.regs.end() && sb->second != 0 && (reg == c.idLo || reg == c.idHi))
        return 0;
    auto it = c.regs.find(reg);
    return it == c.regs.end() ? 0 : it->second;
}

int SimSpiMessage(Sim &s, Open &o, struct spi_ioc_transfer *xfers, size_t n) {
    auto it = s.spi.find(o.spiName);
    std::vector<unsigned char> tx;
    for (size_t i = 0; i < n; i++) {
        auto *p = reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(xfers[i].tx_buf));
        for (unsigned k = 0; k < xfers[i].len; k++)
            tx.push_back(p ? p[k] : 0);
    }
    // One chip-select period: the command, then what the flash answers.
    std::vector<unsigned char> rx(tx.size(), 0xff);
    if (it != s.spi.end() && !tx.empty()) {
        const auto &d = it->second.data;
        if (tx[0] == 0x9f) {
            const unsigned char id[3] = {0xa1, 0x28, 0x14};
            for (size_t k = 1; k < rx.size() && k < 4; k++)
                rx[k] = id[k - 1];
        } else if (tx[0] == 0x03 && tx.size() >= 4) {
            size_t addr = (size_t(tx[1]) << 16) | (size_t(tx[2]) << 8) | tx[3];
            for (size_t k = 4; k < rx.size(); k++)
                rx[k] = addr + k - 4 < d.size() ? d[addr + k - 4] : 0xff;
        }
    }
    size_t pos = 0;
    int total = 0;
    for (size_t i = 0; i < n; i++) {
        auto *p = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(xfers[i].rx_buf));
        if (p)
            memcpy(p, rx.data() + pos, xfers[i].len);
        pos += xfers[i].len;
        total += static_cast<int>(xfers[i].len);
    }
    return total;
}

}  // namespace

extern "C" int IPC_BOARD_BusOpen(const char *path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (!IPC_BOARD_IsHost())
        return open(path, flags | O_CLOEXEC);
    int bus = -1;
    char spiName[16] = "";
    bool isI2c = sscanf(path, "/dev/i2c-%d", &bus) == 1 && bus >= 0;
    unsigned b = 0, cs = 0;
    bool isSpi = !isI2c && sscanf(path, "/dev/spidev%u.%u", &b, &cs) == 2;
    if (!isI2c && !isSpi) {
        errno = ENOENT;
        return -1;
    }
    if (isSpi)
        snprintf(spiName, sizeof spiName, "%u.%u", b, cs);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);  // a real descriptor number for the simulated node
    if (fd < 0)
        return -1;
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Load(s);
    Open o;
    o.spi = isSpi;
    o.bus = bus;
    o.spiName = spiName;
    s.fds[fd] = o;
    return fd;
}

extern "C" int IPC_BOARD_BusIoctl(int fd, unsigned long request, void *arg) {
    if (!IPC_BOARD_IsHost())
        return ioctl(fd, request, arg);
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.fds.find(fd);
    if (it == s.fds.end()) {
        errno = EBADF;
        return -1;
    }
    Open &o = it->second;
    if (!o.spi) {
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
            unsigned long addr = reinterpret_cast<unsigned long>(arg);
            if (addr > 0x7f) {
                errno = EINVAL;
                return -1;
            }
            o.addr = static_cast<unsigned>(addr);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
        case SPI_IOC_WR_MODE:
            o.mode = *static_cast<unsigned char *>(arg);
            return 0;
        case SPI_IOC_RD_MODE:
            *static_cast<unsigned char *>(arg) = o.mode;
            return 0;
        case SPI_IOC_WR_BITS_PER_WORD:
            o.bits = *static_cast<unsigned char *>(arg);
            return 0;
        case SPI_IOC_RD_BITS_PER_WORD:
            *static_cast<unsigned char *>(arg) = o.bits;
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:
            o.speed = *static_cast<unsigned *>(arg);
            return 0;
        case SPI_IOC_RD_MAX_SPEED_HZ:
            *static_cast<unsigned *>(arg) = o.speed;
            return 0;
        default:
            break;
    }
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE) {
        size_t n = _IOC_SIZE(request) / sizeof(struct spi_ioc_transfer);
        return SimSpiMessage(s, o, static_cast<struct spi_ioc_transfer *>(arg), n);
    }
    errno = ENOTTY;
    return -1;
}

extern "C" ssize_t IPC_BOARD_BusWrite(int fd, const void *buf, size_t len) {
    if (!IPC_BOARD_IsHost())
        return write(fd, buf, len);
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Open *o = nullptr;
    Chip *c = Addressed(s, fd, buf, &o);
    if (!c) return -1;
    auto *p = static_cast<const unsigned char *>(buf);
    size_t regBytes = c->wide ? 2 : 1;
    if (len < regBytes) {
        errno = EIO;
        return -1;
    }
    unsigned reg = c->wide ? (unsigned(p[0]) << 8 | p[1]) : p[0];
    for (size_t k = regBytes; k < len; k++)
        c->regs[reg + unsigned(k - regBytes)] = p[k];
    o->ptr = reg;
    return static_cast<ssize_t>(len);
}

extern "C" ssize_t IPC_BOARD_BusRead(int fd, void *buf, size_t len) {
    if (!IPC_BOARD_IsHost())
        return read(fd, buf, len);
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Open *o = nullptr;
    Chip *c = Addressed(s, fd, buf, &o);
    if (!c) return -1;
    auto *p = static_cast<unsigned char *>(buf);
    for (size_t k = 0; k < len; k++)
        p[k] = ReadReg(*c, o->ptr + unsigned(k));
    o->ptr += unsigned(len);
    return static_cast<ssize_t>(len);
}

extern "C" int IPC_BOARD_BusClose(int fd) {
    if (IPC_BOARD_IsHost()) {
        Sim &s = S();
        std::lock_guard<std::mutex> g(s.mu);
        s.fds.erase(fd);
    }
    return close(fd);
}
