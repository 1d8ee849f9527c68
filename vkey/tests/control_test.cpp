// The control channel: request interpretation, and the socket server with
// its client.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "vkey/control/control_client.h"
#include "vkey/control/control_commands.h"
#include "vkey/control/control_server.h"
#include "vkey/engine/engine.h"
#include "vkey/testing/stack_env.h"

namespace vkey {
namespace {

// Drives the control channel from three sides: request lines given straight to the interpreter, a
// fault plan asked command by command, and two clients on a socket whose server runs in its own
// thread. The request table runs in order against one engine, so later rows see what earlier ones
// created, queued or removed. In the socket test the clients act on the same engine that the test
// sends APDUs to, so effects of one side show on the other. A last test parses shell-style
// settings text into a map.
struct RequestCase {
  const char* request;
  const char* reply;  // expected beginning of the reply
};

TEST(VkeyControlCommands, AnswersEveryRequest) {
  Engine engine(EngineOptions{});
  ControlCommands commands(engine);
  // Rows depend on their order. The second mkef of 0006 fails because the first made it, and cat
  // fails after rm. The refused lines queue nothing: "press sideways" leaves buttons=1, and the
  // second status counts 3 faults, from sw, delay and drop.
  const RequestCase cases[] = {
      {"ping", "OK\n.\n"},
      {"mkdf 3F00/4D01 415050", "OK\n.\n"},
      {"mkef 3F00/4D01/0006 4", "OK\n.\n"},
      {"cat 3F00/4D01/0006", "OK 00000000\n.\n"},
      {"mkef 3F00/4D01/0006 4", "ERR cannot create"},
      {"mkef 3F00/9999/0006 4", "ERR no such file"},
      {"mkef 3F00/4D01/0007 70000", "ERR bad number"},
      {"rm 3F00/4D01/0006", "OK"},
      {"cat 3F00/4D01/0006", "ERR no such EF"},
      {"press confirm", "OK"},
      {"press sideways", "ERR"},
      {"status", "OK powered=1 atr_requests=0 power_ons=0 commands=0 faults=0 buttons=1"},
      {"fault sw 6A82 ins B0", "OK"},
      {"fault sw 6A82 ins", "ERR"},
      {"fault delay 10", "OK"},
      {"fault drop", "OK"},
      {"status", "OK powered=1 atr_requests=0 power_ons=0 commands=0 faults=3"},
      {"fault clear", "OK"},
      {"chain iso 100", "OK"},
      {"chain fancy", "ERR"},
      {"log", "OK 0\n.\n"},
      {"display", "OK \n.\n"},
      {"fault answer 6A ins 19 times 0", "OK"},
      {"fault answer - times 2", "OK"},
      {"fault answer 6G", "ERR bad answer"},
      {"fault sw 6A82 times", "ERR"},
      {"fault sw 6F00 after 3 times 0", "OK"},
      {"fault sw 6F00 after", "ERR"},
      {"fault clear", "OK"},
      {"confirm 2000", "OK"},
      {"confirm soon", "ERR bad number"},
      {"model", "OK QuillVela V5 SM2 NK21\n.\n"},
      {"model set line", "OK"},
      {"model", "OK QuillVela V5 SM2 H57\n.\n"},
      {"model set My Key R83T83", "OK"},
      {"model", "OK My Key R83T83\n.\n"},
      {"mkapp 4D03 246810 12345678 5", "OK"},
      {"mkapp 4D03 246810 12345678 5", "ERR cannot create the application DF"},
      {"mkapp 4D02 246810 12345678 16", "ERR bad number"},
      {"pin 3F00/4D03 2", "OK limit=5 tries=5 changed=0\n.\n"},
      {"pin 3F00/4D03 3", "ERR no PIN"},
      {"factory-reset", "OK"},
      {"pin 3F00/4D01 2", "ERR no PIN"},
      {"", "ERR empty request"},
      {"launch rockets", "ERR unknown request"},
      {"pull", "ERR this key has no reader link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string reply = commands.handle(c.request);
    // rfind from position 0 can match only at the start, so this is a prefix test; a row with
    // plain "OK" leaves the rest of the reply open.
    EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
    // ERR replies too must end in the lone dot line, by which a reader finds the end of a reply.
    EXPECT_EQ(reply.substr(reply.size() - 2), ".\n");
  }
  EXPECT_EQ(engine.faults().pending(), 0u);
  // The "chain iso 100" row had changed the settings before the reset.
  EXPECT_EQ(engine.chaining().style, ChainSettings::Style::Key) << "factory reset restores chaining";
}

// "after N": the fault lets N matching commands run, then takes the rest.
TEST(VkeyFaultPlan, AFaultAfterNCommandsLetsThemRunFirst) {
  FaultPlan plan;
  Fault everyWrite;
  everyWrite.statusWord = 0x6F00;
  everyWrite.ins = 0xD6;
  // Only commands with INS D6 count: the first two D6 pass, the third and fourth fail, and the B0
  // between them neither fail nor use up the count.
  everyWrite.after = 2;
  everyWrite.times = 0;
  plan.add(everyWrite);
  const struct {
    std::uint8_t ins;
    bool fails;
  } commands[] = {{0xB0, false}, {0xD6, false}, {0xB0, false}, {0xD6, false}, {0xD6, true}, {0xB0, false}, {0xD6, true}};
  for (const auto& c : commands) {
    // Asking also advances the plan's count, so ask once per command.
    const FaultEffect effect = plan.takeFor(c.ins);
    EXPECT_EQ(c.fails, effect.statusWord.has_value()) << std::hex << int(c.ins);
  }
  EXPECT_EQ(plan.pending(), 1u) << "times 0 stays until cleared";
}

TEST(VkeyControlServer, ClientDrivesAKeyOverTheSocket) {
  // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
  char tmpl[] = "/tmp/vkey-ctl-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  EngineOptions options;
  options.statePath = dir + "/key.state";
  Engine engine(options);
  ControlCommands commands(engine);
  std::atomic<bool> stop{false};
  std::thread serverThread;
  {
    // The inner block ends the server's life before the check that its socket file is gone.
    ControlServer server(commands, dir + "/key.ctl");
    serverThread = std::thread([&] { server.run(stop); });

    ControlClient client(dir + "/key.ctl");
    ControlClient second(dir + "/key.ctl");  // several clients at once
    client.ping();
    second.ping();
    client.makeDf("3F00/4D01");
    client.makeEf("3F00/4D01/0006", 3);
    // Selects the DF, then the EF, then writes 3 bytes, directly on the engine rather than through
    // a client.
    engine.transmit(*fromHex("00A40000024D01"));
    engine.transmit(*fromHex("00A40000020006"));
    engine.transmit(*fromHex("00D6000003ABCDEF"));
    EXPECT_EQ(toHex(client.readEf("3F00/4D01/0006")), "ABCDEF");

    auto log = second.apduLog();
    // Just the three APDUs above: the clients' own requests, readEf among them, do not enter the
    // log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(toHex(log[2].command), "00D6000003ABCDEF");
    EXPECT_EQ(toHex(log[2].response), "9000");

    client.failNext(0x6A82, 0xA4);
    client.pressCancel();
    EXPECT_EQ(client.statusField("faults"), 1u);
    EXPECT_EQ(client.statusField("buttons"), 1u);
    // 3F00 exists, so the 6A82 comes from the queued fault.
    EXPECT_EQ(toHex(engine.transmit(*fromHex("00A40000023F00")).response), "6A82");
    EXPECT_THROW(client.makeEf("3F00/4D01/0006", 3), std::runtime_error) << "ERR replies throw";
    client.ping() ;  // the connection survives a refused request

    client.factoryReset();
    EXPECT_THROW(client.readEf("3F00/4D01/0006"), std::runtime_error);
    // The thread runs inside the server object, so it must be stopped and joined before the block
    // destroys the server.
    stop = true;
    serverThread.join();
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/key.ctl")) << "the socket file goes with the server";
  EXPECT_THROW(ControlClient(dir + "/key.ctl"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vkey

namespace vkey {
namespace {

TEST(VkeyStackEnv, ReadsShellQuotedValues) {
  // Each doubled backslash is one in the text, where it escapes the space after it. Quoted pieces
  // that touch join into one value: 'a b'"c" gives a bc.
  auto v = testing::StackEnv::parseEnv(
      "QX_STACK_KEYS=2\n"
      "QX_KEY0_READER=QXTokenServerV5\\ Key\\ 0\\ 00\\ 00\n"
      "QX_TOKENSERVER_PID=''\n"
      "QX_QUOTED='a b'\"c\"\n"
      "# comment=ignored\n");
  EXPECT_EQ(v["QX_STACK_KEYS"], "2");
  EXPECT_EQ(v["QX_KEY0_READER"], "QXTokenServerV5 Key 0 00 00");
  EXPECT_EQ(v["QX_TOKENSERVER_PID"], "");
  EXPECT_EQ(v["QX_QUOTED"], "a bc");
  // count() looks without inserting, as [] would.
  EXPECT_EQ(v.count("# comment"), 0u);
}

}  // namespace
}  // namespace vkey
