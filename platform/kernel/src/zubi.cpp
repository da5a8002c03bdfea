// kmx_zubi stand-in: devices, the module registry, proc files, and the test
// API's side of them (open, ioctl with whole-record copies, mmap, proc).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "kmx_zubi.h"

namespace kmxt {
namespace detail {
namespace {

// One slot of the descriptor table; a descriptor is simply the index of its slot. Open appends
// slots and Release only marks them closed, so a number is not used again until ResetZubi clears
// the table.
struct File {
    zubi_device *dev = nullptr;
    unsigned int priv = 0;  // the open file's private word
    bool open = false;
    // Copied at open, so that Release gives back the reference on the same module even if the
    // device has left g_owners since.
    std::string owner;  // the module it holds loaded
};

std::map<std::string, zubi_device *> g_devices;
std::map<const zubi_device *, std::string> g_owners;
std::map<int, zubi_module *> g_modules;
std::map<std::string, zubi_proc_entry *> g_procs;
std::vector<File> g_files;

File *GetFile(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_files.size() || !g_files[fd].open)
        return nullptr;
    return &g_files[fd];
}

}  // namespace

// Only the proc entries are freed, since zubi_create_proc_entry allocates them and the table holds
// them. Devices and modules belong to whoever registered them and are merely forgotten. Files
// still open are dropped without a call to their release hooks.
void ResetZubi() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_devices.clear();
    g_owners.clear();
    g_modules.clear();
    for (auto &p : g_procs)
        delete p.second;
    g_procs.clear();
    g_files.clear();
}

}  // namespace detail

using namespace detail;

// Returns the new descriptor, or -1 for an unknown device, a module that refuses the reference or
// a failing open hook. The hook runs after the lock is dropped, so one that blocks does not hold
// up the registry for other threads.
int Open(const std::string &device) {
    zubi_device *dev;
    int fd;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto d = g_devices.find(device);
        if (d == g_devices.end())
            return -1;
        dev = d->second;
        // The count comes first because operator[] alone would add an empty owner for a device
        // that has none.
        const std::string owner = g_owners.count(dev) ? g_owners[dev] : std::string();
        if (!owner.empty() && !ModuleGet(owner))
            return -1;  // ENODEV: its module is going
        g_files.push_back(File{dev, 0, true, owner});
        fd = static_cast<int>(g_files.size() - 1);
    }
    // A device without an open hook opens successfully. When the hook fails, the slot stays in the
    // table as closed and the module reference goes back, so the module can still be unloaded.
    if (dev->fops && dev->fops->open && dev->fops->open(&g_files[fd].priv) != 0) {
        g_files[fd].open = false;
        ModulePut(g_files[fd].owner);
        return -1;
    }
    return fd;
}

// The driver is handed the address of a kernel copy, not the caller's pointer, and the command
// code alone decides its size and direction. For 0x80606925 the size is 96 and the direction is
// read: the driver gets 96 zeroed bytes, which are copied out afterwards.
long Ioctl(int fd, unsigned int cmd, void *arg) {
    File *f = GetFile(fd);
    if (!f || !f->dev->fops || !f->dev->fops->unlocked_ioctl)
        return -25;  // ENOTTY
    const unsigned size = KMX_IOC_SIZE(cmd);
    const unsigned dir = KMX_IOC_DIR(cmd);
    std::vector<unsigned char> karg(size);
    if (size && dir != KMX_IOC_NONE) {
        if (!arg)
            return -14;
        if ((dir & KMX_IOC_WRITE) && osal_copy_from_user(karg.data(), arg, size))
            return -14;
    }
    // A code without a record passes 0 to the driver, whatever arg was.
    unsigned long kaddr = (size && dir != KMX_IOC_NONE) ? reinterpret_cast<unsigned long>(karg.data()) : 0;
    long ret = f->dev->fops->unlocked_ioctl(cmd, kaddr, &f->priv);
    // The record is copied out even when the handler returned an error, and a failed copy replaces
    // the handler's result with -14.
    if (size && (dir & KMX_IOC_READ) && osal_copy_to_user(arg, karg.data(), size))
        return -14;
    return ret;
}

// The slot is closed first, so a second release gets -9. The module reference is dropped last,
// which keeps the module loaded while its own release hook runs. The file is closed whatever the
// hook returns.
int Release(int fd) {
    File *f = GetFile(fd);
    if (!f)
        return -9;  // EBADF
    f->open = false;
    int ret = 0;
    if (f->dev->fops && f->dev->fops->release)
        ret = f->dev->fops->release(&f->priv);
    ModulePut(f->owner);
    return ret;
}

bool DeviceRegistered(const std::string &device) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_devices.count(device) != 0;
}

int Mmap(int fd, unsigned long len, unsigned long pgoff, std::vector<Mapping> *maps) {
    File *f = GetFile(fd);
    if (!f || !f->dev->fops || !f->dev->fops->mmap)
        return -19;  // ENODEV
    std::vector<Mapping> done;
    osal_vm_t vm{&done};
    // Only the length varies between calls: len 0x1000 asks the driver to map 0x70000000 up to
    // 0x70001000.
    const unsigned long start = 0x70000000ul;
    int ret = f->dev->fops->mmap(&vm, start, start + len, pgoff, &f->priv);
    if (maps)
        *maps = done;
    return ret;
}

bool ProcExists(const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_procs.count(name) != 0;
}

// The seqfile that a read hook receives is the address of this local string. A missing entry and
// one without a read hook both give an empty result.
std::string ProcRead(const std::string &name) {
    zubi_proc_entry *e;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto p = g_procs.find(name);
        if (p == g_procs.end() || !p->second->read)
            return {};
        e = p->second;
    }
    std::string out;
    e->read(&out);
    return out;
}

// The hook gets a null file and a length that leaves out the terminating zero, so it has to
// terminate its own copy. Its result is returned unchanged.
long ProcWrite(const std::string &name, const std::string &text) {
    zubi_proc_entry *e;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto p = g_procs.find(name);
        if (p == g_procs.end() || !p->second->write)
            return -5;  // EIO
        e = p->second;
    }
    long long pos = 0;
    return e->write(nullptr, text.data(), text.size(), &pos);
}

bool ModuleRegistered(int mod_id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_modules.count(mod_id) != 0;
}

void *ModuleFuncs(int mod_id) {
    return zubi_module_get_func_byid(mod_id);
}

int ModuleVersion(int mod_id) {
    zubi_module *m;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = g_modules.find(mod_id);
        if (it == g_modules.end() || !it->second->get_ver)
            return -1;
        m = it->second;
    }
    return m->get_ver();
}

namespace {
// The lock covers the look-up only, so the module has to stay registered while the caller uses the
// pointer.
zubi_module *FindModule(int mod_id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = g_modules.find(mod_id);
    return it == g_modules.end() ? nullptr : it->second;
}
}  // namespace

int ModuleInit(int mod_id) {
    zubi_module *m = FindModule(mod_id);
    return m && m->init ? m->init(nullptr) : -1;
}

// Runs the exit hook but leaves the module in the registry; removing it is up to
// zubi_module_unregister.
int ModuleExit(int mod_id) {
    zubi_module *m = FindModule(mod_id);
    if (!m || !m->exit)
        return -1;
    m->exit();
    return 0;
}

int ModuleNotify(int mod_id, int event) {
    zubi_module *m = FindModule(mod_id);
    return m && m->notify ? m->notify(event) : -1;
}

int ModuleQueryState(int mod_id, int *state) {
    zubi_module *m = FindModule(mod_id);
    return m && m->query_state ? m->query_state(state) : -1;
}

}  // namespace kmxt

using namespace kmxt::detail;

extern "C" {

// The zeroed memory supplies the terminator when strncpy cuts a long name. It also leaves fops
// null, and zubi_device_register refuses the device until the driver has set it.
struct zubi_device *zubi_device_create(const char *name) {
    MightSleep("zubi_device_create");
    if (!name || kmxt::detail::AllocFails())
        return nullptr;
    auto *dev = static_cast<zubi_device *>(std::calloc(1, sizeof(zubi_device)));
    std::strncpy(dev->devfs_name, name, sizeof(dev->devfs_name) - 1);
    Track(dev, "zubi_device");
    return dev;
}

void zubi_device_destroy(struct zubi_device *dev) {
    MightSleep("zubi_device_destroy");
    if (!dev)
        return;
    Untrack(dev);
    std::free(dev);
}

int zubi_device_register(struct zubi_device *dev) {
    MightSleep("zubi_device_register");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!dev || !dev->fops || g_devices.count(dev->devfs_name))
        return -1;
    g_devices[dev->devfs_name] = dev;
    g_owners[dev] = LoadingModule();
    // The registration is tracked under an address of its own, so a driver that destroys a device
    // without unregistering it still shows a live object.
    Track(&dev->framework, "zubi_device_registration");
    return 0;
}

// The entry goes only if it belongs to this very device, so one that was refused for a duplicate
// name cannot remove the holder of that name.
void zubi_device_unregister(struct zubi_device *dev) {
    MightSleep("zubi_device_unregister");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!dev)
        return;
    auto d = g_devices.find(dev->devfs_name);
    if (d != g_devices.end() && d->second == dev) {
        g_devices.erase(d);
        g_owners.erase(dev);
        Untrack(&dev->framework);
    }
}

// The registry stores the pointer, so the module must outlive its registration. A second module
// with the same id is refused and the first one stays.
int zubi_module_register(struct zubi_module *module) {
    MightSleep("zubi_module_register");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!module || g_modules.count(static_cast<int>(module->mod_id)))
        return -1;
    g_modules[static_cast<int>(module->mod_id)] = module;
    return 0;
}

void zubi_module_unregister(int mod_id) {
    MightSleep("zubi_module_unregister");
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_modules.erase(mod_id);
}

// Service tables are fetched at each use, frame-end handlers included: the
// look-up never sleeps (a spin lock in the booted kernel).
void *zubi_module_get_func_byid(int mod_id) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = g_modules.find(mod_id);
    return it == g_modules.end() ? nullptr : it->second->export_funcs;
}

// The caller sets the read and write hooks after this returns. The table is keyed by the full name
// even if the entry's own copy was cut, so removal needs the full name too.
struct zubi_proc_entry *zubi_create_proc_entry(const char *name) {
    MightSleep("zubi_create_proc_entry");
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!name || g_procs.count(name) || kmxt::detail::AllocFails())
        return nullptr;
    auto *e = new zubi_proc_entry();
    std::strncpy(e->name, name, sizeof(e->name) - 1);
    g_procs[name] = e;
    Track(e, "proc_entry");
    return e;
}

void zubi_remove_proc_entry(const char *name) {
    MightSleep("zubi_remove_proc_entry");
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto p = g_procs.find(name ? name : "");
    if (p == g_procs.end())
        return;
    Untrack(p->second);
    delete p->second;
    g_procs.erase(p);
}

void zubi_module_show_kmp_version(void *seqfile, const char *tag) {
    osal_seq_printf(seqfile, "\n%s KMP Version: [kmx_zubi V1.0.0 Build 20210827]\n", tag ? tag : "");
}

}  // extern "C"
