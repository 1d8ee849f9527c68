// config_loader.cpp - locating and reading the INI file, once per process.
#include "config_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "aux_log.h"
#include "SecureBuffer.h"

namespace qxaux {
namespace {

// Finds the INI file, reads it into memory, parses it and keeps the result for the process.
// ProcessConfig drives the chain: ConfigFilePath picks the path, LoadConfigFile reads and builds,
// and LogProblems reports what the parser and builder refused. The raw text and the parsed
// document are wiped as soon as the configuration has been built from them, since they may hold
// secrets.
constexpr off_t kMaxIniSize = 1024 * 1024;

// Owns one descriptor and closes it on every return path of ReadWholeFile. Copying is deleted
// because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads the whole file into *text. Returns 0, or the errno of the failure
// (EFBIG for a file that is too large, EINVAL for one that is not regular).
int ReadWholeFile(const std::string& path, std::string* text) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_size > kMaxIniSize) return EFBIG;
    // The size is fixed here, so bytes appended to the file during the read are not taken and the
    // limit above still holds.
    text->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // read may deliver fewer bytes than asked for, so the loop continues from done until the
    // buffer is full or the file ends.
    while (done < text->size()) {
        ssize_t n = read(fd.get(), &(*text)[done], text->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;  // the file shrank: take what is there
        done += static_cast<std::size_t>(n);
    }
    text->resize(done);
    return 0;
}

void LogProblems(const std::string& path, const LoadedConfig& config) {
    for (const IniDiagnostic& d : config.problems) {
        if (d.line > 0) WriteLog("Config", "%s line %d: %s", path.c_str(), d.line, d.message.c_str());
        else WriteLog("Config", "%s: %s", path.c_str(), d.message.c_str());
    }
}

}  // namespace

std::string ModuleDirectory() {
    Dl_info info;
    // Looks up the module by the address of this very function, which yields the library's path
    // and not the main program's: "/opt/x/libaux.so" gives "/opt/x/".
    if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::string ConfigFilePath() {
    const char* overridePath = secure_getenv(kIniPathVariable);
    if (overridePath != nullptr && overridePath[0] != '\0') return overridePath;
    std::string dir = ModuleDirectory();
    return dir.empty() ? std::string() : dir + kIniFileName;
}

std::unique_ptr<LoadedConfig> LoadConfigFile(const std::string& path, std::string* error) {
    std::string text;
    int rc = ReadWholeFile(path, &text);
    if (rc == ENOENT) return DefaultConfig();
    if (rc != 0) {
        // A read that failed halfway may already have put part of the file into text.
        qx::WipeString(text);
        *error = path + ": " + (rc == EFBIG ? "larger than 1 MiB" : rc == EINVAL ? "not a regular file" : std::strerror(rc));
        return nullptr;
    }
    std::unique_ptr<LoadedConfig> config;
    {
        // The inner block ends the document's life before logging starts; its destructor wipes the
        // parsed values.
        IniDocument doc = IniDocument::Parse(text);
        qx::WipeString(text);
        config = BuildConfig(doc);
    }
    LogProblems(path, *config);
    return config;
}

const LoadedConfig* ProcessConfig() {
    static std::mutex mutex;
    static std::unique_ptr<LoadedConfig> loaded;
    // Held during the load as well, so threads that arrive together wait for one result. Once set,
    // loaded is not replaced, which keeps the returned pointer valid after the unlock.
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) {
        std::string path = ConfigFilePath();
        std::string error;
        if (path.empty()) {
            WriteLog("Config", "the library's own directory cannot be found");
            return nullptr;
        }
        loaded = LoadConfigFile(path, &error);
        if (!loaded) WriteLog("Config", "%s", error.c_str());
    }
    return loaded.get();
}

}  // namespace qxaux
