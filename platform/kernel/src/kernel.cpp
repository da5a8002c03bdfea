// Module entry points and parameters, the device tree, printing, the trace
// call, live-object accounting and Reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "kmx_log.h"
#include "linux_osal.h"

namespace kmxt {
namespace detail {

// Keeps the harness's model of modules, device-tree nodes, driver bindings, managed mappings, the
// log and the fault counters, and serves both the tests' calls and the kernel-style calls of
// drivers. A test describes nodes, then loads a module; when its init registers a platform driver,
// probe runs at once for the matching unbound nodes and reads resources, interrupts, properties
// and GPIOs back from them. The registries share the recursive lock returned here, a
// function-local static so that it exists whenever it is first asked for. Init, exit, probe and
// remove are called after the lookup has released that lock.
std::recursive_mutex &Lock() {
    static std::recursive_mutex mu;
    return mu;
}

namespace {
// An entry appears with the first kmx_harness_add_module or kmx_harness_add_param call that names
// it, so the fields may fill in any order. Registrations outlive Reset, which puts back only the
// load state, references and parameter values.
struct ModuleEntry {
    kmx_initcall_t init = nullptr;
    kmx_exitcall_t exit = nullptr;
    // The pointer aims at the module's own variable, so a write through it changes what the module
    // reads.
    std::map<std::string, std::pair<int *, int>> params;  // value, default
    bool loaded = false;
    int refs = 0;  // open files on the devices it registered
};
std::string g_loading;  // the module whose init runs

std::map<std::string, ModuleEntry> &Modules() {
    static std::map<std::string, ModuleEntry> m;
    return m;
}

// Nodes are held by unique_ptr, so the addresses of node, pdev and the strings stay fixed when
// g_nodes grows. Drivers keep those raw pointers, and lookups identify a node by comparing them.
struct DtNode {
    std::string name, compatible;
    device_node node{};
    platform_device pdev{};
    std::map<std::string, std::pair<uint64_t, uint32_t>> mem;
    std::map<std::string, int> irqs;
    std::map<std::string, uint32_t> props;
    std::map<std::string, int> gpios;  // name -> level driven, -1 none yet
    // Holds each level driven, in call order with its harness time, including repeats of the same
    // level.
    std::map<std::string, std::vector<kmxt::GpioEvent>> gpio_events;
    // Null until a probe has succeeded; registration skips bound nodes, and unregistration finds
    // its own nodes by this pointer.
    const platform_driver *bound = nullptr;
};
std::vector<std::unique_ptr<DtNode>> g_nodes;
std::map<const device *, std::vector<void *>> g_devm_maps;

DtNode *NodeOfPdev(const void *pdev) {
    for (auto &n : g_nodes)
        if (&n->pdev == pdev)
            return n.get();
    return nullptr;
}

// With duplicate names the first node added wins, so the AddDt calls fill that one.
DtNode *NodeByName(const std::string &name) {
    for (auto &n : g_nodes)
        if (n->name == name)
            return n.get();
    return nullptr;
}

// Unmaps what devm_ioremap recorded for the device, then drops the record so that a second call
// finds nothing. The caller holds the lock.
void ReleaseDevm(const device *dev) {
    auto it = g_devm_maps.find(dev);
    if (it == g_devm_maps.end())
        return;
    for (void *addr : it->second)
        osal_iounmap(addr);
    g_devm_maps.erase(it);
}

bool Matches(const platform_driver *drv, const DtNode &n) {
    for (const of_device_id *id = drv->driver.of_match_table; id && id->compatible[0]; id++)
        if (n.compatible == id->compatible)
            return true;
    return false;
}

std::map<const void *, std::string> g_live;
std::vector<std::string> g_log;
std::atomic<int> g_log_level{KMX_LOG_DEBUG};
std::atomic<int> g_copy_fail{0}, g_alloc_fail{0}, g_signals{0};

// Lowers a positive counter and reports true only on the step from 1 to 0. Starting at 3, two
// calls return false, the third true and later ones false. A failed exchange reloads v, so threads
// racing here each take a separate step.
bool Countdown(std::atomic<int> &c) {
    int v = c.load();
    while (v > 0) {
        if (c.compare_exchange_weak(v, v - 1))
            return v == 1;
    }
    return false;
}
}  // namespace

void Track(const void *obj, const char *kind) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_live[obj] = kind;
}
void Untrack(const void *obj) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_live.erase(obj);
}
void ClearTracking() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_live.clear();
}

bool CopyFails() {
    return Countdown(g_copy_fail);
}
bool AllocFails() {
    return Countdown(g_alloc_fail);
}
// Signals meant for this thread alone; TakeSignal spends them before the shared count.
thread_local int t_signals = 0;

// Unlike Countdown, each injected signal makes one call return true: after InjectSignals(2) two
// calls succeed and the third does not, whichever threads make them.
bool TakeSignal() {
    if (t_signals > 0) {
        t_signals--;
        return true;
    }
    int v = g_signals.load();
    while (v > 0) {
        if (g_signals.compare_exchange_weak(v, v - 1))
            return true;
    }
    return false;
}

std::string VFormat(const char *fmt, va_list ap) {
    va_list cp;
    // A va_list can be walked only once, so the measuring pass uses a copy and leaves ap for the
    // writing pass.
    va_copy(cp, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    if (n <= 0)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    // The extra byte is for the terminating NUL, which lands on the string's own terminator;
    // without it the last character would be cut off.
    std::vsnprintf(&s[0], s.size() + 1, fmt, ap);
    return s;
}

void AddLog(const std::string &line) {
    // Read once, on the first line logged, so later changes to the environment have no effect.
    static const bool verbose = std::getenv("KMX_TEST_VERBOSE") != nullptr;
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_log.push_back(line);
    if (verbose)
        std::fprintf(stderr, "%s%s", line.c_str(), (!line.empty() && line.back() == '\n') ? "" : "\n");
}

// Marks modules unloaded without calling their exit functions, and writes each parameter's
// registered default back into the module's variable.
void ResetKernel() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &m : Modules()) {
        m.second.loaded = false;
        m.second.refs = 0;
        for (auto &p : m.second.params)
            *p.second.first = p.second.second;
    }
    // Node, device and GPIO pointers handed out earlier become invalid here.
    g_nodes.clear();
    g_devm_maps.clear();
    g_log.clear();
    g_log_level = KMX_LOG_DEBUG;
    g_copy_fail = 0;
    g_alloc_fail = 0;
    g_signals = 0;
    t_signals = 0;
}

}  // namespace detail

using namespace detail;

// ClearTracking has to come after ResetOsal, which deletes timers without untracking them. Other
// objects a driver still holds are only forgotten, not freed.
void Reset() {
    ResetZubi();
    ResetOsal();
    ResetRegs();
    ResetServices();
    ResetKernel();
    ClearTracking();
}

bool SetParam(const std::string &module, const std::string &name, int value) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto m = Modules().find(module);
    if (m == Modules().end())
        return false;
    auto p = m->second.params.find(name);
    if (p == m->second.params.end())
        return false;
    *p->second.first = value;
    return true;
}

// An unknown module or parameter makes at() throw std::out_of_range, whereas SetParam returns
// false.
int GetParam(const std::string &module, const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return *Modules().at(module).params.at(name).first;
}

int Load(const std::string &module) {
    kmx_initcall_t init;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto m = Modules().find(module);
        if (m == Modules().end() || m->second.loaded || !m->second.init)
            return -1;
        init = m->second.init;
        g_loading = module;
    }
    // The module counts as unloaded while init runs, so ModuleGet on it fails until init has
    // returned 0. A failing init leaves it unloaded, and its result is passed on.
    int ret = init();
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_loading.clear();
    if (ret == 0)
        Modules()[module].loaded = true;
    return ret;
}

int Unload(const std::string &module) {
    kmx_exitcall_t exit_fn = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto m = Modules().find(module);
        if (m == Modules().end() || !m->second.loaded)
            return -2;  // ENOENT
        if (m->second.refs > 0)
            return -16;  // EBUSY, as delete_module of a module in use
        // Cleared before exit runs, so that ModuleGet refuses new references while the module goes
        // away.
        m->second.loaded = false;
        exit_fn = m->second.exit;
    }
    if (exit_fn)
        exit_fn();
    return 0;
}

namespace detail {
std::string LoadingModule() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_loading;
}

// A true result must be paired with one ModulePut, as a positive count makes Unload return -16.
bool ModuleGet(const std::string &module) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto m = Modules().find(module);
    if (m == Modules().end() || !m->second.loaded)
        return false;
    m->second.refs++;
    return true;
}

void ModulePut(const std::string &module) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto m = Modules().find(module);
    // A put that arrives after ResetKernel has zeroed the count is ignored instead of driving it
    // negative.
    if (m != Modules().end() && m->second.refs > 0)
        m->second.refs--;
}
}  // namespace detail

void AddDtNode(const std::string &name, const std::string &compatible) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto n = std::make_unique<DtNode>();
    n->name = name;
    n->compatible = compatible;
    // The C structures borrow the buffers of these strings, so the strings are stored in the node
    // first and must not change afterwards. Moving the unique_ptr into g_nodes leaves the node
    // itself in place.
    n->node.name = n->name.c_str();
    n->node.compatible = n->compatible.c_str();
    n->pdev.name = n->name.c_str();
    n->pdev.dev.init_name = n->name.c_str();
    n->pdev.dev.of_node = &n->node;
    n->pdev.node = &n->node;
    g_nodes.push_back(std::move(n));
}

// The node must have been added first. Using a name again replaces the earlier range.
void AddDtResource(const std::string &node, const std::string &name, uint64_t start, uint32_t size) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    OSAL_BUG_ON(!n);
    n->mem[name] = {start, size};
}

void AddDtIrq(const std::string &node, const std::string &name, int irq) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    OSAL_BUG_ON(!n);
    n->irqs[name] = irq;
}

void AddDtProp(const std::string &node, const std::string &name, uint32_t value) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    OSAL_BUG_ON(!n);
    n->props[name] = value;
}

void AddDtGpio(const std::string &node, const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    OSAL_BUG_ON(!n);
    n->gpios[name] = -1;
}

std::vector<GpioEvent> GpioEvents(const std::string &node, const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    if (!n || !n->gpio_events.count(name))
        return {};
    return n->gpio_events[name];
}

// An unknown node, an unknown line and a line not yet driven all read as -1.
int GpioValue(const std::string &node, const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeByName(node);
    if (!n || !n->gpios.count(name))
        return -1;
    return n->gpios[name];
}

int DevmMappings() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    int count = 0;
    for (auto &d : g_devm_maps)
        count += static_cast<int>(d.second.size());
    return count;
}

int LiveObjects() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return static_cast<int>(g_live.size());
}

// Two mutexes and one timer give "mutex:2 timer:1 ", with kinds in alphabetical order; nothing
// live gives an empty string.
std::string LiveObjectReport() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    std::map<std::string, int> by_kind;
    for (auto &o : g_live)
        by_kind[o.second]++;
    std::string s;
    for (auto &k : by_kind)
        s += k.first + ":" + std::to_string(k.second) + " ";
    return s;
}

const std::vector<std::string> &LogLines() {
    return g_log;
}
bool LogContains(const std::string &text) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &l : g_log)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}
void ClearLog() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_log.clear();
}
void SetLogLevel(int level) {
    // Relaxed order is enough, as the level is a lone filter through which no other data is
    // published.
    g_log_level.store(level, std::memory_order_relaxed);
}

// Counts from the next copy: 1 fails that one, 3 lets two through first, and 0 turns the fault
// off.
void FailCopyAt(int n) {
    g_copy_fail = n;
}
void InjectSignals(int n) {
    g_signals = n;
}
void InjectSignalsHere(int n) {
    detail::t_signals = n;
}
void FailAllocAt(int n) {
    g_alloc_fail = n;
}

}  // namespace kmxt

using namespace kmxt::detail;

extern "C" {

// A null argument keeps what is already registered, so init and exit may come in separate calls.
void kmx_harness_add_module(const char *modname, kmx_initcall_t init, kmx_exitcall_t exit) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto &m = Modules()[modname];
    if (init)
        m.init = init;
    if (exit)
        m.exit = exit;
}

void kmx_harness_add_param(const char *modname, const char *name, void *value, size_t size) {
    OSAL_BUG_ON(size != sizeof(int));
    std::lock_guard<std::recursive_mutex> g(Lock());
    int *word = static_cast<int *>(value);
    // The value found now becomes the default that ResetKernel restores, so registration must
    // precede any change to the variable.
    Modules()[modname].params[name] = {word, *word};
}

// The search starts after from, or at the first node when from is null. Since past is set after
// the comparison, from itself is not returned again, and passing back one match finds the next of
// the same name.
struct device_node *of_find_node_by_name(struct device_node *from, const char *name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    bool past = from == nullptr;
    for (auto &n : g_nodes) {
        if (past && n->name == name)
            return &n->node;
        if (&n->node == from)
            past = true;
    }
    return nullptr;
}

struct device_node *of_find_node_opts_by_path(const char *path, const char **opts) {
    if (opts)
        *opts = nullptr;
    if (!path || path[0] != '/')
        return nullptr;
    // Only the last component counts: "/soc/uart" looks for a node named "uart" and does not check
    // the parent. The leading slash tested above guarantees that strrchr finds one.
    const char *leaf = std::strrchr(path, '/') + 1;
    return of_find_node_by_name(nullptr, leaf);
}

struct platform_device *of_find_device_by_node(struct device_node *np) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &n : g_nodes)
        if (&n->node == np)
            return &n->pdev;
    return nullptr;
}

/* Binds the driver to every node it matches, as the driver core does; a
 * failed probe leaves the node unbound and the registration standing. */
int osal_platform_driver_register(void *drv) {
    auto *pd = static_cast<const platform_driver *>(drv);
    // Matches are gathered under the lock and probed without it, because probe calls back into the
    // harness. The raw pointers stay good as nodes are removed only by ResetKernel.
    std::vector<DtNode *> todo;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        for (auto &n : g_nodes)
            if (!n->bound && Matches(pd, *n))
                todo.push_back(n.get());
    }
    for (DtNode *n : todo) {
        if (pd->probe && pd->probe(&n->pdev) != 0) {
            std::lock_guard<std::recursive_mutex> g(Lock());
            ReleaseDevm(&n->pdev.dev);
            continue;
        }
        std::lock_guard<std::recursive_mutex> g(Lock());
        n->bound = pd;
    }
    return 0;
}

void osal_platform_driver_unregister(void *drv) {
    std::vector<DtNode *> todo;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        for (auto &n : g_nodes)
            if (n->bound == drv)
                todo.push_back(n.get());
    }
    for (DtNode *n : todo) {
        auto *pd = static_cast<const platform_driver *>(drv);
        if (pd->remove)
            pd->remove(&n->pdev);
        std::lock_guard<std::recursive_mutex> g(Lock());
        n->bound = nullptr;
        // Mappings go after remove has run, since remove may still reach registers through them.
        ReleaseDevm(&n->pdev.dev);
    }
}

int osal_platform_get_irq_byname(void *pdev, const char *name) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeOfPdev(pdev);
    if (!n || !name || !n->irqs.count(name))
        return -6;  // ENXIO
    return n->irqs[name];
}

int osal_platform_get_resource_byname(void *pdev, unsigned int type, const char *name,
                                      struct osal_resource *res) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    DtNode *n = NodeOfPdev(pdev);
    if (!n || !name || !res || type != OSAL_IORESOURCE_MEM || !n->mem.count(name))
        return -1;
    res->start = n->mem[name].first;
    // The end is inclusive: start 0x1000 with size 0x100 gives 0x10FF.
    res->end = n->mem[name].first + n->mem[name].second - 1;
    return 0;
}

// The mapping is recorded under dev, so a failed probe or an unregistration unmaps it without the
// driver's help.
void __iomem *devm_ioremap(struct device *dev, unsigned long long offset, unsigned long size) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    void *addr = osal_ioremap(static_cast<unsigned long>(offset), size);
    if (addr)
        g_devm_maps[dev].push_back(addr);
    return addr;
}

const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node) {
    if (!matches || !node || !node->compatible)
        return nullptr;
    // The table ends where name, type and compatible are all empty, so an entry with only a name
    // is passed over, where Matches() would stop.
    for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++)
        if (matches->compatible[0] && std::strcmp(matches->compatible, node->compatible) == 0)
            return matches;
    return nullptr;
}

int osal_of_property_read_u32(const void *np, const char *name, unsigned int *value) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &n : g_nodes) {
        if (&n->node != np || !name)
            continue;
        auto p = n->props.find(name);
        if (p == n->props.end())
            return -22;  // EINVAL, as a missing property
        // A null value turns the call into a test for presence.
        if (value)
            *value = p->second;
        return 0;
    }
    return -22;
}

/* A GPIO handle is the address of its level in the node's map, which stays
 * put while the node exists. */
void *osal_devm_gpiod_get_optional(void *dev, const char *name, unsigned int) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto &n : g_nodes) {
        if (&n->pdev.dev != dev || !name)
            continue;
        auto it = n->gpios.find(name);
        return it == n->gpios.end() ? nullptr : &it->second;
    }
    return nullptr;
}

int osal_gpiod_direction_output(void *gpio, int value) {
    if (!gpio)
        return -22;
    std::lock_guard<std::recursive_mutex> g(Lock());
    *static_cast<int *>(gpio) = value ? 1 : 0;
    // The handle carries no name, so the line is found by comparing level addresses, and the event
    // goes into the history under its name. Any nonzero value is stored as 1.
    for (auto &n : g_nodes)
        for (auto &e : n->gpios)
            if (&e.second == gpio)
                n->gpio_events[e.first].push_back({value ? 1 : 0, kmxt::VirtualTimeUs()});
    return 0;
}

// Nodes and devices carry no reference count and live until reset, so a put has nothing to
// release.
void of_node_put(struct device_node *) {}
void put_device(struct device *) {}

int printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = VFormat(fmt, ap);
    va_end(ap);
    AddLog(s);
    return static_cast<int>(s.size());
}

void log_trace(int level, int mod_id, const char *fmt, ...) {
    // Larger numbers are more verbose: with the limit at 3, a call at level 4 returns before any
    // formatting. printk has no such filter.
    if (level > g_log_level.load(std::memory_order_relaxed))
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = VFormat(fmt, ap);
    va_end(ap);
    AddLog("<" + std::to_string(level) + ">[" + std::to_string(mod_id) + "] " + s);
}

}  // extern "C"
