// Finds the prompt service program through the installation configuration and
// starts it detached from the calling process.
#ifndef QXUIAPI_SERVICE_STARTER_H
#define QXUIAPI_SERVICE_STARTER_H

#include <string>

namespace qxui {

// Where the installation keeps the service: QXUIConf.ini names the key package's
// library directory in VELAPATH (".../files/lib/"); the programs lie beside it in
// ".../files/bin/", the service under the name "Promptor".
class ServiceLocator {
public:
    // The configuration file: "/QXUIConf.ini" when it exists, else "QXUIConf.ini"
    // in the programs' directory beside `libraryDir` (libraryDir + "../bin/").
    static std::string ConfigPath(const std::string& libraryDir);
    // The service program named by the configuration file, or empty when the file
    // cannot be read or its VELAPATH is not an absolute path.
    static std::string ProgramFromConfig(const std::string& configPath);
    // VELAPATH's value from INI text (top level or [General]); empty when absent.
    static std::string VelaPathFromIni(const std::string& iniText);
    // The directory of this library, with a trailing slash; empty when unknown.
    static std::string OwnDirectory();
};

// A started service, watched through a pipe whose write end only the service
// holds (as its descriptor 3): the pipe's end of file tells that the service
// has ended, however soon.
class StartedService {
public:
    StartedService() = default;
    ~StartedService();
    StartedService(const StartedService&) = delete;
    StartedService& operator=(const StartedService&) = delete;

    bool Watching() const { return watch_ >= 0; }
    // Waits up to `ms` for the service to end; true when it has ended.
    bool EndedWithin(int ms) const;

private:
    friend class ServiceStarter;
    int watch_ = -1;  // read end of the pipe
};

class ServiceStarter {
public:
    // Resolves the program (the override when not empty, else the configuration)
    // and starts it, watched by `started`; false when there is nothing safe to
    // start or the start failed.
    static bool Start(const std::string& programOverride, StartedService* started = nullptr);
    // Starts `program` (an absolute path) in a new session with no arguments, its
    // standard streams on /dev/null and "/" as working directory; no shell is
    // involved. false when the program is not a trusted executable file.
    static bool Launch(const std::string& program, StartedService* started = nullptr);
    // A regular executable file owned by root or by us and writable by nobody else.
    static bool IsTrustedProgram(const std::string& program);
};

}  // namespace qxui

#endif
