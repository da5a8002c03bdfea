// From a mounted filesystem to a folder tree: the registry that mounts the
// image, the copier that walks the tree, and the link list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include "tailorix/ext4.h"

namespace {

// The root is depth 0 and copyDirectory adds one per folder, so recursion, and with it stack use,
// stops after 256 nested levels.
constexpr int kMaxDepth = 256;
// Sizes buffer_ too, so a run in copyFile must never grow past it. With 4096-byte blocks that is 1
// MiB.
constexpr std::uint32_t kRunBlocks = 256;  // blocks read and written at once

// Returns an empty string when the path cannot be resolved. copyDirectory refuses an empty host
// folder, so nothing is then written at a wrong place.
std::string hostFolderOf(const char *acpPath) {
    const auto host = win32::resolvePath(win32::fromAcp(QByteArray(acpPath)));
    return host ? QFile::encodeName(*host).toStdString() : std::string();
}

// Only names that stay one entry inside their folder are written.
bool safeName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A single write may take only part of the data, so the pointer and count move on by what was
// accepted. An interrupted call is retried. A result of 0 counts as failure, otherwise the loop
// could spin forever.
bool writeAll(int fd, const unsigned char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// Partitions go first because they read through these handles; one that owns its handle closes it
// in its own destructor. Only then are the shared handles closed.
ExtDiskRegistry::~ExtDiskRegistry() {
    partitions.clear();
    for (HANDLE h : handles_) {
        closeDiskDevice(h);
    }
}

// The registry keeps ownership. Groups are held by unique_ptr, so a returned pointer stays good
// when the vector grows.
LvmVolumeGroup *ExtDiskRegistry::findVolumeGroup(const std::string &id) {
    for (auto &g : volumeGroups) {
        if (g->id == id) {
            return g.get();
        }
    }
    return nullptr;
}

// Does not look for an existing id. Callers use findVolumeGroup first, since that returns the
// first match and would never reach a second group with the same id.
LvmVolumeGroup *ExtDiskRegistry::addVolumeGroup(const std::string &id, const std::string &name,
                                                std::uint32_t sequence, std::uint32_t extentSize) {
    auto g = std::make_unique<LvmVolumeGroup>();
    g->id = id;
    g->name = name;
    g->sequence = sequence;
    g->extentSize = extentSize;
    volumeGroups.push_back(std::move(g));
    extLog("Volgroup added \n");
    return volumeGroups.back().get();
}

// Returns 1 when a filesystem was mounted and 0 otherwise. Only the result -3 from the partition
// scan leads to mounting the whole image as one filesystem. The disk number is used up even on
// failure.
int ExtDiskRegistry::addImage(const char *path) {
    const int disk = ++diskCounter;
    if (scanPartitionTable(path, disk) != -3) {
        return 0;
    }
    const DiskDevice d = openDiskDevice(path);
    if (d.handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    auto p = std::make_unique<ExtPartition>();
    // Set before mount, so that each later return closes the handle through the partition's
    // destructor.
    p->ownsHandle = true;
    p->name = path;
    // Start 0 and count 0 mean from the first sector to the end of the device.
    p->mount(0, 0, d.sectorSize, d.handle, nullptr);
    if (!p->valid) {
        return 0;
    }
    p->name = path;
    partitions.push_back(std::move(p));
    extLog("Linux Partition found on disk %d partition %d\n", disk, 0);
    return 1;
}

ExtFileCopier::ExtFileCopier(const std::string &destination, std::uint32_t blockSize,
                             ProgressListener *listener)
    : destination_(destination),
      hostDestination_(hostFolderOf(destination.c_str())),
      buffer_(static_cast<std::size_t>(blockSize) * kRunBlocks),
      blockSize_(blockSize),
      listener_(listener) {}

// Writes one folder and, by recursion, what lies below it. winPath serves the log and the link
// list, hostPath the real writes. True means the folder was made and its listing walked; a child
// that fails is logged and does not change the result.
bool ExtFileCopier::copyDirectory(const std::string &winPath, const std::string &hostPath,
                                  const ExtInode &dir, int depth) {
    if (!dir.isDirectory()) {
        return false;
    }
    // A directory reached twice (a loop, or one linked from two places) is copied once.
    if (depth > kMaxDepth || !copiedDirectories_.insert(dir.number).second) {
        extLog("Directory inode %u reached again, skipped\n", dir.number);
        return false;
    }
    const std::string winFolder = winPath + dir.name;
    // The root has an empty name, so it maps onto the destination itself instead of a folder
    // inside it.
    const std::string hostFolder = dir.name.empty() ? hostPath : hostPath + "/" + dir.name;
    if (hostFolder.empty()) {
        return false;
    }
    ::mkdir(hostFolder.c_str(), 0755);
    struct stat st;
    // mkdir may fail because the folder is already there, which is fine, so the check is on what
    // exists now. lstat does not follow links: a symlink of that name is refused, and nothing gets
    // written through it.
    if (lstat(hostFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        extLog("Error creating folder %s.\n", winFolder.c_str());
        return false;
    }
    extLog("Creating Folder %s as %s\n", dir.name.c_str(), winPath.c_str());
    ExtDirIterator it(dir);
    while (auto child = dir.partition->nextDirEntry(it)) {
        extLog("child file_name:%s i_mode:0x%x\n", child->name.c_str(), child->mode());
        if (!safeName(child->name)) {
            extLog("Skipping entry \"%s\": not a file name\n", child->name.c_str());
            continue;
        }
        // For the root of C:\out this gives C:\out\, and inside its folder etc it gives
        // C:\out\\etc. The doubled separator is harmless in the log, and recordLink folds it.
        std::string q = winPath + "\\" + dir.name;
        // The type comes from the inode's mode, not from the directory entry. Devices, pipes and
        // sockets match no branch and are passed over.
        if (child->isRegular()) {
            extLog("copy flag4\n");
            extLog("Creating File filetosave:%s file_name:%s\n", (q + "\\").c_str(), child->name.c_str());
            const QByteArray fileName =
                QFile::encodeName(win32::fromAcp(QByteArray::fromStdString(child->name)));
            copyFile(hostFolder + "/" + fileName.toStdString(), *child);
        } else if (child->isDirectory()) {
            if (q.back() != '\\' && q.back() != '/') {
                q += "\\";
            }
            copyDirectory(q, hostFolder, *child, depth + 1);
            extLog("copy flag2\n");
        } else if (child->isSymlink()) {
            recordLink(q, *child);
        }
    }
    extLog("copy flag6\n");
    return true;
}

// Replaces an existing file. Returns false if opening, reading, writing or closing fails, and what
// was written until then stays on disk.
bool ExtFileCopier::copyFile(const std::string &hostPath, const ExtInode &inode) {
    // Never through a link that is already there.
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        extLog("Error creating file %s.\n", hostPath.c_str());
        return false;
    }
    ExtPartition &part = *inode.partition;
    std::uint64_t size = inode.size;
    // Sizes past the image come from damage, not data: copy what the image can hold.
    const std::uint64_t most = part.deviceBytes + blockSize_;
    if (size > most) {
        extLog("File %s claims %llu bytes, more than the image; copied up to %llu\n", hostPath.c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(most));
        size = most;
    }
    // written_ grows only by sizes already cut to fit here, so the subtraction cannot wrap. Once
    // the limit is used up, further files are still created, but empty.
    if (size > outputLimit - written_) {
        extLog("Output limit reached at %s\n", hostPath.c_str());
        size = outputLimit - written_;
    }
    // Rounded up, while fullBlocks is rounded down. 10000 bytes in 4096-byte blocks give 3 blocks,
    // 2 of them full. An empty file gives 0 and skips the loop.
    const std::uint64_t blocks = (size + blockSize_ - 1) / blockSize_;
    const std::uint64_t fullBlocks = size / blockSize_;
    bool ok = true;
    std::uint64_t i = 0;
    while (i < blocks && ok) {
        const std::uint64_t physical = part.mapBlock(inode, i);
        std::uint32_t run = 1;
        if (physical != 0) {
            // Joins blocks that lie next to each other in the image into one read. If file blocks
            // 5, 6 and 7 map to 900, 901 and 950, the run starting at 5 has length 2.
            while (run < kRunBlocks && i + run < blocks && part.mapBlock(inode, i + run) == physical + run) {
                ++run;
            }
            ok = part.readBlock(physical, buffer_.data(), run) >= 0;
        } else {
            std::memset(buffer_.data(), 0, blockSize_);  // a hole
        }
        std::uint64_t bytes = static_cast<std::uint64_t>(run) * blockSize_;
        // The last run is cut to the file's size, or the padding of its final block would be
        // written too. For 10000 bytes, block 2 alone gives 10000 - 8192 = 1808.
        if (i + run >= blocks) {
            bytes = size - i * blockSize_;
        }
        ok = ok && writeAll(fd, buffer_.data(), static_cast<std::size_t>(bytes));
        if (listener_) {
            // Reports every tenth full block. A file smaller than one block therefore gives no
            // progress call.
            for (std::uint64_t b = i; b < i + run && b < fullBlocks; ++b) {
                if (b % 10 == 0) {
                    listener_->reportFileProgress(QString::fromStdString(hostPath), static_cast<int>(b),
                                                  static_cast<int>(fullBlocks));
                }
            }
        }
        i += run;
    }
    // Counts the planned size even after a failed write, so the limit is never undercounted.
    written_ += size;
    // Some filesystems report a delayed write error only on close, so its result counts as well.
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        extLog("Error writing file %s.\n", hostPath.c_str());
    }
    return ok;
}

// Links are not created here. Each becomes one line in a list file, with target, folder, name,
// uid, gid and mode.
void ExtFileCopier::recordLink(const std::string &winDir, const ExtInode &link) {
    std::string target;
    // A short target sits in the inode's 60-byte block area. With the extents flag set that area
    // holds an extent tree, so the target has to be read from a block whatever its length.
    if (link.size < 60 && !(link.flags() & 0x80000)) {
        target.assign(reinterpret_cast<const char *>(link.raw + 40), static_cast<std::size_t>(link.size));
    } else {
        // Longer targets live in the link's first data block.
        std::vector<unsigned char> block(blockSize_, 0);
        // If the block cannot be read the target stays empty, and the link is still listed.
        if (link.partition->readFileBlock(link, 0, block.data()) >= 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(link.size, blockSize_));
            target.assign(reinterpret_cast<const char *>(block.data()), n);
        }
    }
    target = target.substr(0, target.find('\0'));
    // Makes the folder relative to the destination, with forward slashes and one at the end. With
    // C:\out as destination, C:\out\\etc becomes //etc, then /etc, then etc/. The root folder
    // itself ends up as a single slash.
    std::string rel = winDir.compare(0, destination_.size(), destination_) == 0
                          ? winDir.substr(destination_.size())
                          : winDir;
    for (char &c : rel) {
        if (c == '\\') {
            c = '/';
        }
    }
    for (std::size_t at; (at = rel.find("//")) != std::string::npos;) {
        rel.erase(at, 1);
    }
    rel.erase(0, rel.find_first_not_of('/') == std::string::npos ? rel.size() : rel.find_first_not_of('/'));
    if (rel.empty()) {
        rel = "/";
    } else if (rel.back() != '/') {
        rel += '/';
    }
    extLog("record a link,strTarget:%s, dir:%s, child->file_name:%s, uid:%lu, gid:%lu, mode:%lu\n",
           target.c_str(), rel.c_str(), link.name.c_str(), static_cast<unsigned long>(link.uid()),
           static_cast<unsigned long>(link.gid()), static_cast<unsigned long>(link.mode()));
    // Opened for appending once per link, so lines from an earlier run into the same destination
    // are kept.
    const std::string listPath = hostDestination_ + "/cvx_link_list";
    const int fd = ::open(listPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        extLog("Error creating file %s.\n", listPath.c_str());
        return;
    }
    // The mode is decimal and includes the type bits: a link with mode 0xA1FF is listed as 41471.
    const std::string line = target + " " + rel + " " + link.name + " " + std::to_string(link.uid()) + " " +
                             std::to_string(link.gid()) + " " + std::to_string(link.mode()) + "\r\n";
    writeAll(fd, reinterpret_cast<const unsigned char *>(line.data()), line.size());
    ::close(fd);
}

// Has to run before extract, which gives up without a registry.
void ExtImageExtractor::init() {
    registry_ = std::make_unique<ExtDiskRegistry>();
    root_ = nullptr;
    destination_ = nullptr;
}

// Destroying the registry closes the image. root_ points into it and must be dropped at the same
// time.
void ExtImageExtractor::release() {
    registry_.reset();
    root_ = nullptr;
}

void ExtImageExtractor::extract(const char *imagePath, const char *destinationFolder,
                                ProgressListener *listener) {
    if (!imagePath || !destinationFolder || !registry_) {
        extLog("source file name or destination dir is NULL");
        return;
    }
    if (registry_->addImage(imagePath) == 0) {
        extLog("No valid Ext2 Partitions found in the disk image.");
        return;
    }
    ExtInode *candidate = nullptr;
    // The last partition with a root wins. addImage appends, so a second call to extract takes the
    // newly added image.
    for (auto &p : registry_->partitions) {
        if (p->root) {
            candidate = p->root.get();
        } else {
            extLog("Root folder for %s is invalid. \n", p->name.c_str());
        }
    }
    if (!candidate) {
        extLog("root file not found in the disk image.");
        return;
    }
    root_ = candidate;
    // Only the pointer is kept. The caller's string is needed until copyRoot returns.
    destination_ = destinationFolder;
    copyRoot(listener);
}

// Expects root_ and destination_ as set by extract. The limit has to be in place before the first
// copy, because copyFile subtracts from it.
void ExtImageExtractor::copyRoot(ProgressListener *listener) {
    if (!root_->isDirectory() && !root_->isRegular()) {
        return;
    }
    ExtFileCopier copier(destination_, root_->partition->blockSize, listener);
    // Files that share blocks or claim sizes past their data can make a small
    // image expand without end; a real tree is at most a few times its image.
    const std::uint64_t image = root_->partition->deviceBytes;
    // UINT64_MAX stands for no limit chosen. A 100 MiB image then gets 400 MiB plus 1 GiB.
    copier.outputLimit = outputLimit != UINT64_MAX ? outputLimit : 4 * image + (1ull << 30);
    const std::string host = hostFolderOf(destination_);
    if (root_->isDirectory()) {
        copier.copyDirectory(destination_, host, *root_);
    } else {
        extLog("Creating File filename:%s\n", destination_);
        copier.copyFile(host, *root_);
    }
    // Sent even when files failed, so it marks the end of the walk and not its success.
    if (listener) {
        listener->reportDone();
    }
}
