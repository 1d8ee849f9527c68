// ProgramTest.cpp - the certdesk program itself (offscreen, without keys):
// its command line, one instance per user (a second start brings the first
// forward, a stale socket is replaced, another user's socket neither blocks
// nor reaches it), and the start-up without an installation file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Eventually.h"
#include "SingleInstance.h"
#include "vkey/testing/ci_gate.h"

using certdesk_test::EventuallyTrue;

namespace {

const QString kProgram = QStringLiteral(QX_BIN_DIR "/certdesk");

// A run of the program with a runtime and a configuration folder of its own.
class ProgramRun {
public:
    explicit ProgramRun(const QString& runtimeDir, const QString& program = kProgram) : m_program(program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        env.insert("XDG_CONFIG_HOME", runtimeDir + "/config");
        // No token server: the workers only keep trying.
        env.insert("QX_TOKENSERVER_START_SCRIPT", "/nonexistent/qxtokenserver.sh");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // A variable of the program's environment set (or, with a null value, removed).
    void Environment(const QString& name, const char* value)
    {
        QProcessEnvironment env = m_process.processEnvironment();
        if (value)
            env.insert(name, QString::fromLocal8Bit(value));
        else
            env.remove(name);
        m_process.setProcessEnvironment(env);
    }
    void Start(const QStringList& arguments = {}) { m_process.start(m_program, arguments); }
    // Exit code once ended within the bound, else -1.
    int Finish(int limitMs = 30000)
    {
        if (!m_process.waitForFinished(limitMs)) return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    bool Running() { return m_process.state() == QProcess::Running; }
    // Everything the program has written so far.
    QString Output()
    {
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return m_output;
    }

private:
    QString m_program;
    QProcess m_process;
    QString m_output;
};

class CertdeskProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_EQ(0, chmod(m_runtime.path().toLocal8Bit().constData(), 0700));
    }
    QString SocketPath() const { return m_runtime.path() + "/certdesk"; }
    QTemporaryDir m_runtime;
};

TEST_F(CertdeskProgram, CommandLine)
{
    struct {
        QStringList arguments;
        int exit;
        const char* output;
    } const cases[] = {
        {{"--help"}, 0, "Usage: certdesk [--minimize]"},
        {{"-h"}, 0, "--minimize"},
        {{"-minimize"}, 1, "Unknown options: m, i, n"},
        {{"--maximize"}, 1, "Unknown option 'maximize'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ProgramRun run(m_runtime.path());
        run.Start(c.arguments);
        EXPECT_EQ(c.exit, run.Finish());
        EXPECT_TRUE(run.Output().contains(c.output)) << run.Output().toStdString();
        EXPECT_FALSE(QFile::exists(SocketPath())) << "nothing started";
    }
}

// On the X11 platform without a display the toolkit would abort the
// program: it says why and ends with status 1, before anything starts.
TEST_F(CertdeskProgram, WithoutADisplayTheToolSaysWhyAndEnds)
{
    if (QFile::exists("/tmp/.X11-unix/X97")) GTEST_SKIP() << "this machine has a display :97";
    for (const char* display : {static_cast<const char*>(nullptr), ":97"}) {
        SCOPED_TRACE(display ? display : "DISPLAY unset");
        ProgramRun run(m_runtime.path());
        run.Environment("QT_QPA_PLATFORM", nullptr);
        run.Environment("DISPLAY", display);
        run.Start();
        EXPECT_EQ(1, run.Finish()) << run.Output().toStdString();
        const QString output = run.Output();
        EXPECT_TRUE(output.startsWith("certdesk: no display to show the window on: ")) << output.toStdString();
        EXPECT_EQ(1, output.count('\n')) << "one reason: " << output.toStdString();
        EXPECT_FALSE(QFile::exists(SocketPath())) << "nothing started";
    }
}

TEST_F(CertdeskProgram, ASecondStartBringsTheFirstForwardAndEnds)
{
    ProgramRun first(m_runtime.path());
    first.Start({"--minimize"});
    ASSERT_TRUE(EventuallyTrue([&] { return first.Output().contains("--minimize"); })) << first.Output().toStdString();
    EXPECT_FALSE(first.Output().contains("localserver get connection"));

    ProgramRun second(m_runtime.path());
    second.Start();
    EXPECT_EQ(0, second.Finish());
    EXPECT_TRUE(second.Output().contains("socket.waitForConnected(1000) successed"));
    EXPECT_TRUE(EventuallyTrue([&] { return first.Output().contains("localserver get connection"); }));
    EXPECT_TRUE(first.Running());
}

TEST_F(CertdeskProgram, AStaleSocketIsReplaced)
{
    // A socket file that nobody listens on, as a crash leaves it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = SocketPath().toLocal8Bit();
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(fd);
    ASSERT_TRUE(QFile::exists(SocketPath()));

    ProgramRun first(m_runtime.path());
    first.Start({"--minimize"});
    ASSERT_TRUE(EventuallyTrue([&] { return first.Output().contains("restart socket.listen("); }))
        << first.Output().toStdString();
    ProgramRun second(m_runtime.path());
    second.Start();
    EXPECT_EQ(0, second.Finish());
    EXPECT_TRUE(EventuallyTrue([&] { return first.Output().contains("localserver get connection"); }));
}

TEST_F(CertdeskProgram, WithoutAnInstallationFileTheToolEnds)
{
    if (QFile::exists("/QXUIConf.ini")) GTEST_SKIP() << "this machine has /QXUIConf.ini";
    // A copy of the program in a folder without QXUIConf.ini.
    QTemporaryDir install;
    const QString copy = install.path() + "/certdesk";
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    ProgramRun run(m_runtime.path(), copy);
    run.Start();
    EXPECT_EQ(0, run.Finish());
    EXPECT_TRUE(run.Output().contains("cannot find QXUIConf.ini!")) << run.Output().toStdString();
}

// ---- another user's instance (needs root to be another user) ----------------------

// Runs `work` in a child process as user 65534; returns the child's exit code.
int AsOtherUser(const std::function<int()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(work());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(CertdeskSingleInstance, AnotherUsersInstanceNeitherBlocksNorReaches)
{
    if (geteuid() != 0) QX_NEEDS("needs root to act as another user");
    // A folder both users may use, as a wrong runtime folder would be.
    QTemporaryDir shared;
    ASSERT_EQ(0, chmod(shared.path().toLocal8Bit().constData(), 0777));
    const QByteArray path = (shared.path() + "/certdesk").toLocal8Bit();

    // The other user's socket at the path: not taken for a running instance
    // of ours, and taken over.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(97);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            const int peer = accept(fd, nullptr, nullptr);
            if (peer >= 0) close(peer);
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    {
        SingleInstance mine("certdesk", shared.path());
        EXPECT_FALSE(mine.AnotherIsRunning()) << "another user's socket is no instance of ours";
        EXPECT_TRUE(mine.Listen());
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    // Our instance: a connection of another user does not bring it forward.
    SingleInstance mine("certdesk", shared.path());
    ASSERT_TRUE(mine.Listen());
    QSignalSpy seconds(&mine, &SingleInstance::SecondStart);
    AsOtherUser([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        (void)!::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
        return 0;
    });
    // Whatever reached the server has been handled once the events are processed.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(0, seconds.count());
    // Ours does.
    SingleInstance again("certdesk", shared.path());
    EXPECT_TRUE(again.AnotherIsRunning());
    EXPECT_TRUE(EventuallyTrue([&] { return seconds.count() == 1; }));
}

}  // namespace
