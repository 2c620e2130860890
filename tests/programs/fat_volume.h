// FAT volumes made by the real tools, for tests of the disk calls and the imager: mkfs.fat
// (Debian's dosfstools) formats, mcopy (mtools) fills, fsck.fat reports the layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace toolkit_test {

// A tool on PATH or in the system folders a non-root PATH lacks; "" when not installed.
inline std::string FindTool(const std::string& name) {
    std::vector<std::string> folders;
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');)
        folders.push_back(folder);
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::filesystem::path tool = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(tool.c_str(), X_OK) == 0)
            return tool.string();
    }
    return "";
}

inline bool HaveFatTools() {
    return !FindTool("mkfs.fat").empty() && !FindTool("mcopy").empty() &&
           !FindTool("fsck.fat").empty();
}

constexpr const char* FatToolsMissing =
    "needs mkfs.fat, fsck.fat and mcopy (Debian's dosfstools and mtools)";

// Runs a shell command; its output lands in `output`. True when it exits with 0.
inline bool RunTool(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    return ::pclose(pipe) == 0;
}

// What fsck.fat reads from a volume's boot sector: an account of its layout that owes
// nothing to the code under test.
struct FatLayout {
    uint32_t bytesPerSector = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t dataClusters = 0;
    uint32_t totalSectors = 0;
    uint32_t sectorsPerCluster() const { return bytesPerCluster / bytesPerSector; }
};

inline uint32_t NumberBefore(const std::string& text, const std::string& words) {
    const size_t at = text.find(words);
    if (at == std::string::npos)
        return 0;
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return static_cast<uint32_t>(std::strtoul(text.c_str() + start, nullptr, 10));
}

inline bool ReadFatLayout(const std::string& image, FatLayout& layout, std::string& log) {
    if (!RunTool(FindTool("fsck.fat") + " -n -v '" + image + "'", log))
        return false;
    layout.bytesPerSector = NumberBefore(log, " bytes per logical sector");
    layout.bytesPerCluster = NumberBefore(log, " bytes per cluster");
    layout.dataClusters = NumberBefore(log, " data clusters");
    layout.totalSectors = NumberBefore(log, " sectors total");
    return layout.bytesPerSector != 0 && layout.bytesPerCluster != 0;
}

// Pseudo-random bytes, the same for the same seed.
inline std::string RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Makes `image` a FAT volume of `bytes` (a sparse file: large volumes cost little) with
// mkfs.fat `options` ("-F 16 -s 4"), and copies in files of pseudo-random bytes of the
// sizes given. On failure `log` holds the tools' output.
inline bool MakeFatVolume(const std::string& image, uint64_t bytes, const std::string& options,
                          const std::vector<size_t>& files, std::string& log) {
    std::filesystem::remove(image);
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, bytes);
    if (!RunTool(FindTool("mkfs.fat") + " " + options + " '" + image + "'", log))
        return false;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = image + ".file" + std::to_string(i);
        std::ofstream(name, std::ios::binary) << RandomBytes(files[i], static_cast<uint32_t>(i));
        const bool copied = RunTool("MTOOLS_SKIP_CHECK=1 " + FindTool("mcopy") + " -i '" + image +
                                        "' '" + name + "' ::FILE" + std::to_string(i) + ".BIN",
                                    log);
        std::filesystem::remove(name);
        if (!copied)
            return false;
    }
    return true;
}

} // namespace toolkit_test
