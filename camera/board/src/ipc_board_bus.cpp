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
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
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

// Carries bus calls to the device nodes on the camera and, on a host, to chips and flashes held in
// memory. An open reads the fitting once and hands out a descriptor that the shared tables tie to
// a bus. On i2c, an ioctl picks the chip address, a write leaves the register pointer behind and a
// read starts from it, so calls must come in that order. On spi, one ioctl carries a whole message
// and its answer. The public functions take the one mutex on the host; the helpers expect it to be
// held already.
struct Chip {
    std::string name;
    unsigned addr; /* 7-bit */
    bool wide;     /* 16-bit register numbers */
    std::map<unsigned, unsigned char> regs;
    unsigned idLo = 0, idHi = 0; /* registers held at 0 while in standby */
};

struct Flash {
    std::vector<unsigned char> data;
    unsigned char id[3] = {0xa1, 0x28, 0x14};
    long failAt = 0; /* the N-th message fails (0: none) */
    // Counted on the flash and not on the descriptor, so closing and reopening the bus does not
    // restart the count that failAt is compared with.
    long messages = 0;
};

struct Open {
    bool spi = false;
    int bus = -1;
    std::string spiName;
    unsigned addr = 0;
    // Register the next read starts at: set by a write, moved on by each read.
    unsigned ptr = 0;
    // Mode, word size and speed are kept to be read back; they do not change how a simulated
    // message is answered.
    unsigned char mode = 0, bits = 8;
    unsigned speed = 0;
};

struct Sim {
    std::mutex mu;
    bool loaded = false;
    std::map<int, bool> absent;           /* i2c buses whose node is missing */
    std::map<int, std::vector<Chip>> i2c; /* by bus */
    std::map<std::string, Flash> spi;     /* by "B.C" */
    // Keyed by the descriptor number handed out; an entry lives from open to close and outlasts a
    // reset of the fitting.
    std::map<int, Open> fds;
};

// Made at first use and never deleted, so it can still be used while other static objects are
// being destroyed.
Sim &S() {
    static Sim *s = new Sim;
    return *s;
}

// One line per access in the board's bus log, for tests.
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...) {
    std::string path = ipc::RootPath("/var/board/bus.log");
    mkdir(ipc::RootPath("/var").c_str(), 0755);
    mkdir(ipc::RootPath("/var/board").c_str(), 0755);
    // Append mode with a close after each line lets a test read whole lines at any time; "e" keeps
    // the file from being inherited by started programs. When it cannot be opened the line is
    // dropped and the access goes on.
    FILE *f = fopen(path.c_str(), "ae");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

std::string Hex(const unsigned char *p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

std::string Spaced(const unsigned char *p, size_t n) {
    std::string out;
    char b[8];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%s0x%02x", i ? " " : "", p[i]);
        out += b;
    }
    return out;
}

// Fills c from the table of known chips. An unknown name returns false and leaves c as it was, so
// the caller fits nothing.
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
        // The id is split over two registers whose order differs by chip: 0x0290 of an IMX307 puts
        // 0x02 in 0x348f and 0x90 in 0x348e. A chip with 8-bit registers starts with none set.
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

// Reads the fitting once, until a reset. A variable that is set wins over the board file even when
// it is empty, and a missing file gives an empty fitting.
void Load(Sim &s) {
    if (s.loaded)
        return;
    // Set before reading, so a fitting that turns out empty is not looked for again at each open.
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
        // Lines with fewer than three words are skipped, as are those whose first word starts with
        // '#'.
        if (!(w >> kind >> where >> chip) || kind[0] == '#')
            continue;
        std::vector<std::string> opts;
        for (std::string o; w >> o;)
            opts.push_back(o);
        // Value of the first "key=value" word, or the default. The "=" is part of the match, so
        // "t8" does not pick up "t80=5". With base 0 the number may be written as 70 or 0x46.
        auto opt = [&opts](const char *key, long dflt, int base) {
            std::string k = std::string(key) + "=";
            for (const std::string &o : opts)
                if (o.compare(0, k.size(), k) == 0)
                    return strtol(o.c_str() + k.size(), nullptr, base);
            return dflt;
        };
        if (kind == "i2c" && chip == "absent") {
            // Only opening is refused for such a bus; chips listed for it are still stored.
            s.absent[atoi(where.c_str())] = true;
        } else if (kind == "i2c") {
            Chip c;
            if (MakeChip(chip, c))
                s.i2c[atoi(where.c_str())].push_back(c);
            // One line of this name fits two chips on the same bus, at 0x71 and 0x3c, which the
            // caller tells apart by slave address.
            if (chip == "OPN8018") {
                // The module's driver chip: identifier and two temperature registers.
                Chip d{"OPN8018-DRV", 0x3c, false, {}, 0, 0};
                d.regs[0] = static_cast<unsigned char>(opt("id", 0x12, 0));
                d.regs[8] = static_cast<unsigned char>(opt("t8", 70, 0));
                d.regs[9] = static_cast<unsigned char>(opt("t9", 70, 0));
                s.i2c[atoi(where.c_str())].push_back(d);
            }
        } else if (kind == "spi" && chip == "FLASH") {
            Flash fl;
            // 0x80000 bytes (512 KiB) of 0xff, which is how erased NOR flash reads.
            fl.data.assign(0x80000, 0xff);
            long id = opt("id", 0xa12814, 16);
            // Most significant byte first: 0xa12814 becomes a1, 28, 14, the order in which the id
            // command answers.
            fl.id[0] = static_cast<unsigned char>(id >> 16);
            fl.id[1] = static_cast<unsigned char>(id >> 8);
            fl.id[2] = static_cast<unsigned char>(id);
            fl.failAt = opt("fail", 0, 10);
            // The image must come directly after the chip name; a first word with '=' in it is an
            // option, and the flash then stays erased.
            if (!opts.empty() && opts[0].find('=') == std::string::npos) {
                image = opts[0];
                std::ifstream f(ipc::RootPath(image), std::ios::binary);
                std::vector<unsigned char> img((std::istreambuf_iterator<char>(f)),
                                               std::istreambuf_iterator<char>());
                // An image longer than the flash is cut, and a shorter or missing one leaves the
                // rest at 0xff.
                std::copy(img.begin(), img.begin() + std::min(img.size(), fl.data.size()), fl.data.begin());
            }
            // A later line for the same bus and chip select replaces the earlier flash, with its
            // message count back at zero.
            s.spi[where] = fl;
        }
    }
}

// Two chips with the same address on one bus are not told apart: the first one fitted answers.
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
    // *open is left untouched here, so a caller that set it to null can tell a bad descriptor from
    // an address that no chip answers.
    if (it == s.fds.end() || it->second.spi || !buf) {
        errno = EBADF;
        return nullptr;
    }
    *open = &it->second;
    Chip *c = FindChip(s, it->second);
    if (!c)
        errno = ENXIO;  // nobody acknowledges the address
    return c;
}

// A register never written reads 0. An IMX335 also hides its id while 0x3000 is not 0: 0x3912
// reads 0 at first, and 0x33 once 0x3000 has been written 0.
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
        // spidev passes buffers as 64-bit integers. A null send buffer stands for zeros, which
        // still take up their len bytes in the message.
        auto *p = reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(xfers[i].tx_buf));
        for (unsigned k = 0; k < xfers[i].len; k++)
            tx.push_back(p ? p[k] : 0);
    }
    bool fail = false;
    if (it != s.spi.end()) {
        it->second.messages++;
        // Counted before the comparison, so fail=1 hits the first message; later messages work
        // again.
        fail = it->second.failAt != 0 && it->second.messages == it->second.failAt;
    }
    Log("spi%s xfer %zu %s%s", o.spiName.c_str(), tx.size(),
        Hex(tx.data(), std::min<size_t>(tx.size(), 4)).c_str(), fail ? " fail" : "");
    // errno is set after the log line, because the file calls in Log may change it.
    if (fail) {
        errno = EIO;
        return -1;
    }
    // One chip-select period: the command, then what the flash answers.
    std::vector<unsigned char> rx(tx.size(), 0xff);
    // With no flash fitted, or with a command not handled here, the answer stays 0xff throughout.
    if (it != s.spi.end() && !tx.empty()) {
        const auto &d = it->second.data;
        // The byte sent along with the command has no answer, so the three id bytes come back at
        // positions 1 to 3.
        if (tx[0] == 0x9f) {
            const unsigned char *id = it->second.id;
            for (size_t k = 1; k < rx.size() && k < 4; k++)
                rx[k] = id[k - 1];
        } else if (tx[0] == 0x03 && tx.size() >= 4) {
            // A 24-bit address, high byte first, then data from position 4. Sending 03 00 10 00
            // gives address 0x1000, so rx[4] is data[0x1000]. Reading past the end gives 0xff.
            size_t addr = (size_t(tx[1]) << 16) | (size_t(tx[2]) << 8) | tx[3];
            for (size_t k = 4; k < rx.size(); k++)
                rx[k] = addr + k - 4 < d.size() ? d[addr + k - 4] : 0xff;
        }
    }
    // The answer is cut up again along the transfers. With a 4-byte command and a 16-byte read,
    // the second transfer starts at pos 4 and so gets just the data. A null receive buffer skips
    // its share but still moves pos.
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
    // Anything after the number is not looked at, and a negative bus is refused.
    bool isI2c = sscanf(path, "/dev/i2c-%d", &bus) == 1 && bus >= 0;
    unsigned b = 0, cs = 0;
    bool isSpi = !isI2c && sscanf(path, "/dev/spidev%u.%u", &b, &cs) == 2;
    if (!isI2c && !isSpi) {
        errno = ENOENT;
        return -1;
    }
    // Rebuilt from the numbers so that it equals the fitting's key: "/dev/spidev1.0" gives "1.0".
    if (isSpi)
        snprintf(spiName, sizeof spiName, "%u.%u", b, cs);
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Load(s);
    if (isI2c && s.absent.count(bus)) {
        errno = ENOENT;
        return -1;
    }
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);  // a real descriptor number for the simulated node
    if (fd < 0)
        return -1;
    Open o;
    o.spi = isSpi;
    o.bus = bus;
    o.spiName = spiName;
    // Overwrites whatever was left under this number, so the new descriptor starts with address,
    // pointer and modes at their defaults.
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
            // The address is the argument itself and not a pointer to it, which is why the null
            // check comes only after the i2c branch. Selecting an address with no chip succeeds;
            // the first transfer then fails.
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
    const char *n = o.spiName.c_str();
    switch (request) {
        case SPI_IOC_WR_MODE:
            o.mode = *static_cast<unsigned char *>(arg);
            Log("spi%s set-mode %u", n, o.mode);
            return 0;
        case SPI_IOC_RD_MODE:
            *static_cast<unsigned char *>(arg) = o.mode;
            Log("spi%s get-mode %u", n, o.mode);
            return 0;
        case SPI_IOC_WR_BITS_PER_WORD:
            o.bits = *static_cast<unsigned char *>(arg);
            Log("spi%s set-bits %u", n, o.bits);
            return 0;
        case SPI_IOC_RD_BITS_PER_WORD:
            *static_cast<unsigned char *>(arg) = o.bits;
            Log("spi%s get-bits %u", n, o.bits);
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:
            o.speed = *static_cast<unsigned *>(arg);
            Log("spi%s set-speed %u", n, o.speed);
            return 0;
        case SPI_IOC_RD_MAX_SPEED_HZ:
            *static_cast<unsigned *>(arg) = o.speed;
            Log("spi%s get-speed %u", n, o.speed);
            return 0;
        default:
            break;
    }
    // The size field of a message request varies with the number of transfers, so it cannot be a
    // case label. It holds their total size: 64 bytes means two transfers of 32.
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
    auto *p = static_cast<const unsigned char *>(buf);
    if (!c) {
        if (o)
            Log("i2c-%d write 0x%02x %s fail", o->bus, o->addr, Spaced(p, len).c_str());
        return -1;
    }
    // The first one or two bytes name the register, high byte first, and the rest is data. On a
    // chip with 16-bit registers, 30 00 00 writes 0 to register 0x3000.
    size_t regBytes = c->wide ? 2 : 1;
    if (len < regBytes) {
        errno = EIO;
        return -1;
    }
    unsigned reg = c->wide ? (unsigned(p[0]) << 8 | p[1]) : p[0];
    // Further data bytes go to the registers that follow.
    for (size_t k = regBytes; k < len; k++)
        c->regs[reg + unsigned(k - regBytes)] = p[k];
    if (len > regBytes)
        Log("i2c-%d write 0x%02x %s", o->bus, o->addr, Spaced(p, len).c_str());
    // Left at the first register written and not behind the data, so a read straight after returns
    // what was just written.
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
    if (!c) {
        if (o)
            Log("i2c-%d read 0x%02x 0x%02x fail", o->bus, o->addr, o->ptr);
        return -1;
    }
    auto *p = static_cast<unsigned char *>(buf);
    for (size_t k = 0; k < len; k++)
        p[k] = ReadReg(*c, o->ptr + unsigned(k));
    // Logged before the pointer moves, so the line names the register the read started at.
    Log("i2c-%d read 0x%02x 0x%02x %s", o->bus, o->addr, o->ptr, Spaced(p, len).c_str());
    // The next read goes on where this one ended: after one byte from 0x3912 it starts at 0x3913.
    o->ptr += unsigned(len);
    return static_cast<ssize_t>(len);
}

extern "C" int IPC_BOARD_BusClose(int fd) {
    if (IPC_BOARD_IsHost()) {
        Sim &s = S();
        std::lock_guard<std::mutex> g(s.mu);
        // Erased before the descriptor is closed. The other way round, another thread could be
        // given the same number by an open in between and lose its new entry.
        s.fds.erase(fd);
    }
    return close(fd);
}

// Descriptors stay open, but find no chip until the next open has loaded the fitting. The lists
// are cleared because loading appends to them and would otherwise fit chips twice.
extern "C" void IPC_BOARD_BusReset(void) {
    Sim &s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.loaded = false;
    s.i2c.clear();
    s.spi.clear();
    s.absent.clear();
}
