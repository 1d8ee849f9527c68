// qx_prompt_script: the scripted prompt service as a program, for tests that
// need it in a process of its own (started by the client library, or under
// another user). Options override the QX_PROMPT_* environment variables.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "prompt_protocol.h"
#include "scripted_prompt_service.h"

namespace {

// Runs the scripted service on the main thread until it has been idle long enough. Settings come
// from the environment first and options replace them; then the script is loaded, the record file
// set and the socket bound, before Serve() blocks. The exit status is 2 for bad usage, an
// unreadable script file or a bad script, 1 when the socket cannot be set up, and 0 otherwise.
void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: qx_prompt_script [--socket NAME] [--script STEPS] [--script-file PATH]\n"
                 "                        [--record PATH] [--idle SECONDS]\n"
                 "       qx_prompt_script --help\n"
                 "The scripted prompt service for tests: serves the prompt protocol on the\n"
                 "abstract socket NAME and answers each dialog with the next step of the script\n"
                 "(steps in platform/qxuiapi/scripted/prompt_script.h), recording the requests\n"
                 "in PATH; it ends when idle for SECONDS.\n"
                 "environment: QXUI_SOCKET, QX_PROMPT_SCRIPT, QX_PROMPT_SCRIPT_FILE, QX_PROMPT_RECORD,\n"
                 "             QX_PROMPT_IDLE (default 60 seconds; 0 = never exit when idle)\n"
                 "default socket: the prompt service's name for this user (Promptor.<uid>)\n");
}

// A variable set to an empty string still counts as set. An empty QXUI_SOCKET therefore gives an
// empty name, for which the service generates one.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path);
    // Only a file that cannot be opened is a failure; an empty one gives empty text and true.
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketName = EnvOr("QXUI_SOCKET", qxprompt::DefaultSocketName());
    std::string script = EnvOr("QX_PROMPT_SCRIPT", "");
    std::string scriptFile = EnvOr("QX_PROMPT_SCRIPT_FILE", "");
    std::string record = EnvOr("QX_PROMPT_RECORD", "");
    std::string idle = EnvOr("QX_PROMPT_IDLE", "60");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before the check for a value, because help takes none.
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            Usage(stderr);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--socket") socketName = value;
        else if (arg == "--script") script = value;
        else if (arg == "--script-file") scriptFile = value;
        else if (arg == "--record") record = value;
        else if (arg == "--idle") idle = value;
        else {
            Usage(stderr);
            return 2;
        }
    }
    // A write to a closed pipe then returns an error instead of ending the process. The service's
    // socket sends ask for the same with MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);

    qxprompt_test::ScriptedPromptService service(socketName);
    std::string error;
    if (!scriptFile.empty()) {
        std::string text;
        if (!ReadFile(scriptFile, &text)) {
            std::fprintf(stderr, "qx_prompt_script: cannot read %s\n", scriptFile.c_str());
            return 2;
        }
        // The file's steps run first. The newline keeps its last line, which may be a comment
        // without a line end, from swallowing the first step of script.
        script = text + "\n" + script;
    }
    if (!service.AddScript(script, &error)) {
        std::fprintf(stderr, "qx_prompt_script: %s\n", error.c_str());
        return 2;
    }
    if (!record.empty()) {
        // Appended before Bind(), so a process that then fails to get the socket leaves its line
        // too.
        if (FILE* f = std::fopen(record.c_str(), "a")) {
            std::fprintf(f, "pid=%ld\n", static_cast<long>(getpid()));
            std::fclose(f);
        }
        service.SetRecordFile(record);
    }
    if (!service.Bind(&error)) {
        std::fprintf(stderr, "qx_prompt_script: %s\n", error.c_str());
        return 1;
    }
    // Text that is no number gives 0, and 0 or less means no idle limit; "60" becomes 60000 ms.
    const long idleSeconds = std::strtol(idle.c_str(), nullptr, 10);
    service.Serve(std::chrono::milliseconds(idleSeconds > 0 ? idleSeconds * 1000 : 0));
    return 0;
}
