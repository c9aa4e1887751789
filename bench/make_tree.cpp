// A reproducible tree for duplicate-finder benchmarks.
//
//   make-tree [--total-bytes BYTES] [--folders F] [--empty-folders E] [--manifest FILE] DIR N SEED
//
// Makes DIR (absent or empty) with N files: groups of 2..5 identical files, near-duplicate sets (same
// size, same first 65,536 bytes, different end), sets of same-size files with unrelated contents,
// empty files, and unique files, spread over nested folders. BYTES (suffix K, M or G, powers of 1024;
// default N x 100 KiB) is the total size; above a floor of 16 bytes, sizes follow a log-uniform mix
// over five decades, so small files far outnumber big ones. The same N, SEED, BYTES and F always give a
// byte-identical tree (names, contents and modification times): the plan uses integer arithmetic and its own
// generator only. FILE (outside DIR) gets one line per file, "KIND<tab>SET<tab>SIZE<tab>PATH" with KIND one
// of duplicate, near-duplicate, same-size, empty, unique and PATH relative to DIR; files of one set share
// SET.
//
// With --empty-folders, E of the F folders hold nothing at all (no file, no folder), and every other
// folder holds a file or a folder: the files go to the F - E others, and the empty ones hang below
// them, first one below each folder the files left bare, then below folders picked at random. Without
// it the tree is what it always was.
//
// Names never start with a dot, look temporary (*.tmp, *.~*) or carry an extension a scanner might
// protect as a system file (*.dat, *.sys, *.dll, ...); there are no links. So every tool compared on
// the tree, with its default filters, sees the same files.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The block a scanner reads first to tell same-size files apart; near-duplicates share all of it.
constexpr uint64_t kFirstBlock = 65536;
// Smallest non-empty size: random contents of 16 bytes never collide by chance, so the only
// duplicates in the tree are the planned ones.
constexpr uint64_t kMinSize = 16;
// Weights are log-uniform over 2^0..2^17 (five decades) before they are scaled to the total size.
constexpr int kSizeOctaves = 17;
constexpr int kMaxDepth = 6;
// 2024-01-01 00:00:00 UTC; file i is stamped a minute and a second later than file i-1.
constexpr time_t kFirstStamp = 1704067200;

uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xoshiro256**: fast enough that writing, not generating, bounds the run.
class Stream
{
public:
    explicit Stream(uint64_t key)
    {
        for (uint64_t& word : m_s)
            word = splitmix(key);
    }
    uint64_t next()
    {
        const uint64_t result = rotl(m_s[1] * 5, 7) * 9;
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return result;
    }
    // Uniform in [lo, hi]; the modulo bias is far below anything a tree shape could show.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
    void fill(unsigned char* out, size_t n)
    {
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t word = next();
            std::memcpy(out + i, &word, std::min<size_t>(8, n - i));
        }
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_s[4];
};

uint64_t keyOf(uint64_t seed, uint64_t a, uint64_t b)
{
    uint64_t state = seed ^ (a * 0xD1B54A32D192ED03ull) ^ (b * 0xABC98388FB8FAC03ull);
    return splitmix(state);
}

enum class Kind
{
    Unique,
    Duplicate,
    NearDuplicate,
    SameSize,
    Empty
};

struct PlannedFile
{
    Kind kind = Kind::Unique;
    uint64_t size = 0;
    uint64_t contentKey = 0;
    // Near-duplicates: from here on the bytes come from tailKey, which differs between the members.
    uint64_t tailStart = 0;
    uint64_t tailKey = 0;
    int set = -1; // members of one duplicate, near-duplicate or same-size set share it
    bool reuseName = false;
    int folder = 0;
    std::string name;
};

struct Plan
{
    std::vector<std::string> folders; // relative paths; folders[0] is the root ("")
    std::vector<int> parents;         // parents[i]: the index of folders[i]'s folder; -1 for the root
    std::vector<PlannedFile> files;
    int duplicateGroups = 0, duplicateFiles = 0, nearSets = 0, nearFiles = 0, sameSizeSets = 0,
        sameSizeFiles = 0, emptyFiles = 0;
};

struct Options
{
    std::string dir, manifest;
    uint64_t files = 0, seed = 0, totalBytes = 0, folders = 0, emptyFolders = 0;
};

int depthOf(const std::string& folder)
{
    return folder.empty() ? 0 : 1 + static_cast<int>(std::count(folder.begin(), folder.end(), '/'));
}

// Adds folder number plan.folders.size() below `parent`; with capDepth, below the root instead when
// the parent is already kMaxDepth deep.
void addFolder(Plan& plan, int parent, bool capDepth = true)
{
    if (capDepth && depthOf(plan.folders[parent]) >= kMaxDepth)
        parent = 0;
    const auto i = static_cast<unsigned long long>(plan.folders.size());
    // Every eighth folder name has a space, so the tools' outputs are parsed by lines, not words.
    char name[32];
    std::snprintf(name, sizeof name, i % 8 == 0 ? "set %05llu" : "d%05llu", i);
    plan.folders.push_back(parent == 0 ? name : plan.folders[parent] + "/" + name);
    plan.parents.push_back(parent);
}

void makeFolders(Plan& plan, Stream& rng, uint64_t count)
{
    plan.folders = {""};
    plan.parents = {-1};
    for (uint64_t i = 1; i < count; ++i)
        addFolder(plan, static_cast<int>(rng.between(0, i - 1)));
}

// Which folders hold nothing: no file and no folder.
std::vector<bool> bareFolders(const Plan& plan)
{
    std::vector<bool> bare(plan.folders.size(), true);
    for (size_t i = 1; i < plan.folders.size(); ++i)
        bare[plan.parents[i]] = false;
    for (const PlannedFile& f : plan.files)
        bare[f.folder] = false;
    return bare;
}

// The empty folders of --empty-folders, once the files are placed in the others. A folder the files
// left bare gets one (a level below kMaxDepth if need be: it must not stay empty itself).
bool addEmptyFolders(Plan& plan, Stream& rng, uint64_t count)
{
    const std::vector<bool> bare = bareFolders(plan);
    const auto holders = static_cast<uint64_t>(bare.size());
    std::vector<int> filling;
    for (size_t i = 0; i < bare.size(); ++i)
        if (bare[i])
            filling.push_back(static_cast<int>(i));
    if (filling.size() > count) {
        std::fprintf(stderr,
                     "make-tree: the files leave %zu folders bare, more than the %llu empty folders asked "
                     "for: ask for more empty folders or more files\n",
                     filling.size(), (unsigned long long)count);
        return false;
    }
    for (const int parent : filling)
        addFolder(plan, parent, false);
    for (uint64_t i = filling.size(); i < count; ++i)
        addFolder(plan, static_cast<int>(rng.between(0, holders - 1)));
    return true;
}

// Adds sets of minSize..maxSize members until about `target` files are taken; returns the files taken.
int addSets(Plan& plan, Stream& rng, Kind kind, uint64_t target, uint64_t minSize, uint64_t maxSize,
            int& sets)
{
    uint64_t taken = 0;
    while (target - taken >= minSize) {
        uint64_t members = std::min(rng.between(minSize, maxSize), target - taken);
        const int set = static_cast<int>(plan.files.size());
        const uint64_t key = rng.next();
        for (uint64_t m = 0; m < members; ++m) {
            PlannedFile f;
            f.kind = kind;
            f.set = set;
            // Same-size sets: each member its own contents. Duplicates and near-duplicates share one.
            f.contentKey = kind == Kind::SameSize ? rng.next() : key;
            f.tailKey = rng.next();
            plan.files.push_back(f);
        }
        taken += members;
        ++sets;
    }
    return static_cast<int>(taken);
}

bool planSizes(Plan& plan, Stream& rng, uint64_t totalBytes)
{
    uint64_t fixedBytes = 0;
    int nearSet = 0;
    for (size_t i = 0; i < plan.files.size();) {
        PlannedFile& first = plan.files[i];
        size_t end = i;
        while (end < plan.files.size() && plan.files[end].set == first.set && first.set >= 0)
            ++end;
        if (first.kind == Kind::NearDuplicate) {
            // Half the sets differ in their last 8 bytes only, half in everything after the first block.
            const uint64_t size = kFirstBlock + 8 + rng.between(0, 16384);
            const uint64_t tailStart = (nearSet++ % 2 == 0) ? size - 8 : kFirstBlock;
            for (size_t m = i; m < end; ++m) {
                plan.files[m].size = size;
                plan.files[m].tailStart = tailStart;
            }
            fixedBytes += size * (end - i);
        }
        i = std::max(end, i + 1);
    }
    if (fixedBytes >= totalBytes) {
        std::fprintf(stderr, "make-tree: --total-bytes too small for the near-duplicates\n");
        return false;
    }
    // One weight per set (a duplicate group or same-size set has one size), counted once per member.
    std::vector<uint64_t> weight(plan.files.size(), 0);
    unsigned __int128 weightSum = 0;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        if (f.kind == Kind::NearDuplicate || f.kind == Kind::Empty)
            continue;
        if (i > 0 && f.set >= 0 && plan.files[i - 1].set == f.set) {
            weight[i] = weight[i - 1];
        } else {
            const int octave = static_cast<int>(rng.between(0, kSizeOctaves - 1));
            weight[i] = (uint64_t{1} << octave) + rng.between(0, (uint64_t{1} << octave) - 1);
        }
        weightSum += weight[i];
    }
    // Every file gets kMinSize and its weight's share of the rest: a floor instead of a clamp, so the
    // smallest sizes spread out instead of piling up on one value.
    const uint64_t weighted = std::count_if(weight.begin(), weight.end(), [](uint64_t w) { return w != 0; });
    if (totalBytes - fixedBytes < weighted * kMinSize) {
        std::fprintf(stderr, "make-tree: --total-bytes too small for %llu files\n",
                     (unsigned long long)weighted);
        return false;
    }
    const uint64_t budget = totalBytes - fixedBytes - weighted * kMinSize;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        if (weight[i] != 0)
            plan.files[i].size = kMinSize + static_cast<uint64_t>(weight[i] * budget / weightSum);
    }
    return true;
}

void placeFiles(Plan& plan, Stream& rng)
{
    static const char* const kExtensions[] = {"bin", "txt", "csv", "raw", "pdf", "jpg"};
    // Interleave the kinds, so that neither names nor folders give a file's kind away.
    for (size_t i = plan.files.size(); i > 1; --i)
        std::swap(plan.files[i - 1], plan.files[rng.between(0, i - 1)]);
    std::vector<std::vector<int>> foldersOfSet(plan.files.size());
    std::vector<std::string> nameOfSet(plan.files.size());
    const uint64_t folderCount = plan.folders.size();
    for (size_t i = 0; i < plan.files.size(); ++i) {
        PlannedFile& f = plan.files[i];
        char name[48];
        std::snprintf(name, sizeof name, "f%07zu.%s", i, kExtensions[rng.between(0, 5)]);
        f.name = name;
        f.folder = static_cast<int>(rng.between(0, folderCount - 1));
        if (f.kind != Kind::Duplicate)
            continue;
        // A third of the copies keep the first copy's name, as copies of one download do; they then go
        // to a folder no other member of the set uses.
        std::vector<int>& used = foldersOfSet[f.set];
        if (nameOfSet[f.set].empty()) {
            nameOfSet[f.set] = f.name;
        } else if (rng.between(0, 2) == 0 && used.size() < folderCount) {
            while (std::find(used.begin(), used.end(), f.folder) != used.end())
                f.folder = static_cast<int>((f.folder + 1) % folderCount);
            f.name = nameOfSet[f.set];
            f.reuseName = true;
        }
        used.push_back(f.folder);
    }
}

Plan makePlan(const Options& o)
{
    Stream rng(keyOf(o.seed, 0x7265, o.files));
    Plan plan;
    makeFolders(plan, rng, o.folders - o.emptyFolders);
    // Shares of N: 30 % in duplicate groups, 4 % in same-size sets, 2 % near-duplicates, 1 % empty.
    plan.duplicateFiles = addSets(plan, rng, Kind::Duplicate, std::max<uint64_t>(2, o.files * 30 / 100), 2,
                                  5, plan.duplicateGroups);
    plan.sameSizeFiles = addSets(plan, rng, Kind::SameSize, std::max<uint64_t>(2, o.files * 4 / 100), 2, 4,
                                 plan.sameSizeSets);
    plan.nearFiles = addSets(plan, rng, Kind::NearDuplicate, std::max<uint64_t>(2, o.files * 2 / 100), 2, 3,
                             plan.nearSets);
    plan.emptyFiles = static_cast<int>(std::max<uint64_t>(2, o.files / 100));
    PlannedFile empty;
    empty.kind = Kind::Empty;
    plan.files.resize(plan.files.size() + plan.emptyFiles, empty);
    while (plan.files.size() < o.files) {
        PlannedFile f;
        f.contentKey = rng.next();
        plan.files.push_back(f);
    }
    return plan;
}

bool writeFile(const std::string& path, const PlannedFile& f, time_t stamp, std::vector<unsigned char>& buf)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "make-tree: create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    Stream head(f.contentKey);
    Stream tail(f.tailKey);
    const uint64_t tailStart = f.kind == Kind::NearDuplicate ? f.tailStart : f.size;
    bool ok = true;
    // Chunks end at tailStart, so every member of a near-duplicate set draws its head identically.
    for (uint64_t at = 0; ok && at < f.size;) {
        const uint64_t limit = at < tailStart ? tailStart : f.size;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - at));
        (at < tailStart ? head : tail).fill(buf.data(), n);
        ok = ::write(fd, buf.data(), n) == static_cast<ssize_t>(n);
        at += n;
    }
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ok = ok && ::futimens(fd, times) == 0;
    if (!ok)
        std::fprintf(stderr, "make-tree: write %s: %s\n", path.c_str(), std::strerror(errno));
    return ::close(fd) == 0 && ok;
}

bool isEmptyOrAbsent(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return errno == ENOENT;
    bool empty = true;
    while (const dirent* e = ::readdir(d))
        empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
    ::closedir(d);
    return empty;
}

bool writeTree(const Options& o, const Plan& plan)
{
    for (const std::string& folder : plan.folders) {
        const std::string path = folder.empty() ? o.dir : o.dir + "/" + folder;
        if (::mkdir(path.c_str(), 0755) != 0 && !(folder.empty() && errno == EEXIST)) {
            std::fprintf(stderr, "make-tree: mkdir %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    // One MiB per write: large enough that system calls cost nothing next to the copying.
    std::vector<unsigned char> buf(1 << 20);
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        const std::string& folder = plan.folders[f.folder];
        const std::string path = o.dir + "/" + (folder.empty() ? "" : folder + "/") + f.name;
        if (!writeFile(path, f, kFirstStamp + static_cast<time_t>(i) * 61, buf))
            return false;
    }
    // Folders last, deepest first, so that writing into them no longer moves their stamps.
    for (size_t i = plan.folders.size(); i-- > 0;) {
        const std::string path = plan.folders[i].empty() ? o.dir : o.dir + "/" + plan.folders[i];
        const timespec times[2] = {{kFirstStamp, 0}, {kFirstStamp, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return true;
}

bool writeManifest(const Options& o, const Plan& plan)
{
    static const char* const kKindNames[] = {"unique", "duplicate", "near-duplicate", "same-size", "empty"};
    FILE* out = std::fopen(o.manifest.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "make-tree: create %s: %s\n", o.manifest.c_str(), std::strerror(errno));
        return false;
    }
    for (const PlannedFile& f : plan.files) {
        const std::string& folder = plan.folders[f.folder];
        std::fprintf(out, "%s\t%d\t%llu\t%s%s%s\n", kKindNames[static_cast<int>(f.kind)], f.set,
                     (unsigned long long)f.size, folder.c_str(), folder.empty() ? "" : "/", f.name.c_str());
    }
    return std::fclose(out) == 0;
}

bool parseCount(const char* text, uint64_t& out, bool withUnit)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || text[0] == '-')
        return false;
    const std::string unit = end;
    const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
    if (shift < 0 || (shift > 0 && !withUnit) || out > (UINT64_MAX >> shift))
        return false;
    out <<= shift;
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: make-tree [--total-bytes BYTES[K|M|G]] [--folders F] [--empty-folders E] "
                         "[--manifest FILE] DIR N SEED\n"
                         "  N >= 20; default BYTES: N x 100K; default F: N / 100 (at least 1); E < F\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--manifest" && i + 1 < argc) {
            o.manifest = argv[++i];
        } else if ((arg == "--total-bytes" || arg == "--folders" || arg == "--empty-folders") &&
                   i + 1 < argc) {
            uint64_t& value = arg == "--folders"         ? o.folders
                              : arg == "--empty-folders" ? o.emptyFolders
                                                         : o.totalBytes;
            if (!parseCount(argv[++i], value, arg == "--total-bytes"))
                return usage();
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 3 || !parseCount(positional[1], o.files, false) ||
        !parseCount(positional[2], o.seed, false) || o.files < 20)
        return usage();
    o.dir = positional[0];
    if (o.totalBytes == 0)
        o.totalBytes = o.files * 100 * 1024;
    if (o.folders == 0)
        o.folders = std::max<uint64_t>(1, o.files / 100);
    if (o.emptyFolders >= o.folders)
        return usage();
    if (!isEmptyOrAbsent(o.dir)) {
        std::fprintf(stderr, "make-tree: %s exists and is not empty\n", o.dir.c_str());
        return 1;
    }
    Plan plan = makePlan(o);
    Stream rng(keyOf(o.seed, 0x7369, o.files));
    if (!planSizes(plan, rng, o.totalBytes))
        return 1;
    placeFiles(plan, rng);
    Stream emptyRng(keyOf(o.seed, 0x656d, o.files));
    if (o.emptyFolders > 0 && !addEmptyFolders(plan, emptyRng, o.emptyFolders))
        return 1;
    if (!writeTree(o, plan) || (!o.manifest.empty() && !writeManifest(o, plan)))
        return 1;
    uint64_t bytes = 0;
    for (const PlannedFile& f : plan.files)
        bytes += f.size;
    const std::vector<bool> bare = bareFolders(plan);
    std::printf("files: %zu folders: %zu bytes: %llu\n"
                "duplicate groups: %d (%d files) near-duplicate sets: %d (%d files) "
                "same-size sets: %d (%d files) empty files: %d empty folders: %zu\n",
                plan.files.size(), plan.folders.size(), (unsigned long long)bytes, plan.duplicateGroups,
                plan.duplicateFiles, plan.nearSets, plan.nearFiles, plan.sameSizeSets, plan.sameSizeFiles,
                plan.emptyFiles, static_cast<size_t>(std::count(bare.begin(), bare.end(), true)));
    return 0;
}
