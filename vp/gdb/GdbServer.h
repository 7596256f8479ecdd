// A GDB remote-protocol server for the emulated target, reached on 127.0.0.1. It holds the
// image before its first instruction until a debugger connects, then serves registers, memory,
// breakpoints, watchpoints, stops on the bus (`monitor` commands), single steps, continue and
// reverse execution; the end of the run is reported as the program's exit.
// Memory, breakpoint and watchpoint packets name addresses within the guest's 32 bits: any
// other, or a range that runs past the top, is answered E01.
// Reverse execution runs the deterministic machine again from the start (a replay, with no
// trace) up to the wanted point and serves the debugger there; going forward again, the replay
// hands back to the run itself once it reaches the point where the run waits.
// One debugger at a time; once it detaches or goes away the run goes on without one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulated/DebugHook.h"
#include "gdb/LoopbackSocket.h"
#include "gdb/RemotePackets.h"
#include "gdb/StopPoints.h"
#include "trace/TraceSink.h"

namespace vp::gdb {

// Runs the same scenario again from its start, with `hook` as its debugger and `sink` as its
// only trace sink (so that a replay writes nothing).
using Replayer = std::function<void(DebugHook &hook, TraceSink &sink)>;

// The server must be both the run's debug hook and one of its trace sinks: the bus stops and the
// watchpoints on device memory come from the trace's access events.
class GdbServer : public DebugHook, public TraceSink {
public:
  // Listens on 127.0.0.1:`port` (0: a free port; port() says which). RunError when it cannot.
  explicit GdbServer(uint16_t port);
  ~GdbServer() override;

  uint16_t port() const { return socket_.port(); }
  // Offers reverse execution, by replaying the run with `replay`.
  void setReplayer(Replayer replay) { replay_ = std::move(replay); }

  // DebugHook: stops where a breakpoint, a watchpoint, a single step or an interrupt says, and
  // serves the debugger until it resumes. The first instruction of the run always stops
  // (waiting for the debugger to connect). A `k` from the debugger ends the run with a RunError.
  void beforeInstruction(DebugCpu &cpu, uint32_t eip) override;
  void afterReturn(DebugCpu &cpu, uint32_t eip) override;
  void onMemoryAccess(DebugCpu &cpu, bool write, uint32_t addr, uint32_t size) override;
  // TraceSink: a bus access or a reset may meet a bus stop or a watchpoint.
  void onEvent(const TraceRecord &record) override;

  // The run is over with exit status `status`: a debugger waiting for the program gets
  // `message` as output and the exit, and the connection is closed.
  void runEnded(int status, const std::string &message);

  // Where the run stands: instruction events (each instruction of the image, each return to the
  // harness) so far, and bus events (io, mem, platform_reset) since the last of them.
  struct Position {
    uint64_t step = 0;
    uint64_t access = 0;
    bool operator<(const Position &o) const {
      return step < o.step || (step == o.step && access < o.access);
    }
    bool operator==(const Position &o) const { return step == o.step && access == o.access; }
  };
  enum class Signal { Trap = 5, Interrupt = 2 };
  // Why the CPU stopped: the signal, the stop reply's extra fields ("swbreak:;"), and a line
  // for the debugger's console ("" for none).
  struct Stop {
    Signal signal = Signal::Trap;
    std::string fields;
    std::string message;
  };
  // The run itself or a replay of it, with its position.
  struct Lane {
    Position pos;
    DebugCpu *cpu = nullptr;
    std::optional<WatchHit> pendingWatch; // hit by the instruction under way
    // Device memory as the module's accesses last showed it, byte by byte: what the debugger
    // reads there (reading the device itself would change the model).
    std::map<uint32_t, uint8_t> busView;
  };

private:
  class Replay;
  enum class Reverse { None, Step, Continue };
  // How a replay ended: the debugger asked to go back from where it was served; it came forward
  // to the run's position (the run takes over); it detached or went away; or the replay got to
  // the point it was to scan up to (or to its end). Thrown through the replay's run.
  enum class ReplayEnd { Reverse, Handback, Gone, Reached };
  struct ReplayOver;

  // The events of a lane, the run's or a replay's.
  void onStep(Lane &lane, DebugCpu &cpu, uint32_t eip);
  void onBus(Lane &lane, const TraceRecord &r);
  // What a run going forward stops for at the step event just counted.
  std::optional<Stop> forwardStop(Lane &lane, uint32_t eip, bool poll);
  // Serves the run stopped for `stop`; reverse execution from here goes through replays.
  void serveLive(DebugCpu &cpu, Stop stop);
  // Goes back from the run's position as the debugger asked; the stop to serve in the run
  // itself once the debugger came forward to it again, or nullopt for the run to go on.
  std::optional<Stop> travel();
  // Runs a replay: how it ended.
  ReplayEnd runReplay(Replay &replay);
  // A replay's events (see Replay).
  void replayStep(Replay &r, DebugCpu &cpu, uint32_t eip);
  void replayAccess(Replay &r, bool write, uint32_t addr, uint32_t size);
  void replayBus(Replay &r, const TraceRecord &rec);
  // Makes the run's writes that were made at the replay's position.
  void replayWrites(Replay &r, DebugCpu &cpu);
  // Serves the debugger in the past; ends the replay (throws) when it goes back or away.
  void servePast(Replay &r, DebugCpu &cpu, const Stop &stop);
  // Serves packets while the CPU is stopped, until the debugger resumes, detaches, goes away or
  // asks to go backwards (reverse_).
  void serve(DebugCpu &cpu, const Stop &stop);
  // Answers one packet; false when it resumes the CPU.
  bool handle(DebugCpu &cpu, std::string_view packet);
  // A register or memory write: its reply. Kept for the replays when it succeeds in the run.
  std::string write(DebugCpu &cpu, std::string_view packet);
  std::string applyWrite(DebugCpu &cpu, std::string_view packet);
  void reply(std::string_view payload);
  void console(std::string_view text);
  std::string stopReply() const;
  std::string readRegisters(DebugCpu &cpu);
  std::string writeRegisters(DebugCpu &cpu, std::string_view hex);
  std::string readMemory(DebugCpu &cpu, std::string_view args);
  std::string writeMemory(DebugCpu &cpu, std::string_view args, bool binary);
  std::string query(DebugCpu &cpu, std::string_view packet);
  // Between stops: true when the debugger asked for an interrupt.
  bool interruptRequested();

  LoopbackSocket socket_;
  PacketReader reader_;
  std::string lastSent_;
  bool started_ = false;  // the first stop is behind us
  bool attached_ = false; // a debugger is connected and in charge
  bool stepping_ = false; // stop at the next instruction
  bool owesStop_ = false; // the debugger resumed the CPU and waits for it to stop
  bool killed_ = false;   // the debugger ended the run
  std::string inbox_;     // bytes received and not yet read
  Stop lastStop_;
  uint32_t polls_ = 0;
  StopPoints stops_;
  Lane live_;
  Replayer replay_;
  Reverse reverse_ = Reverse::None;
  Replay *past_ = nullptr; // the replay being served, while the debugger is in the past
  // The register and memory writes that the debugger made in the run, where it made them, for
  // the replays to make too; bounded (kMaxWrites).
  std::vector<std::pair<Position, std::string>> writes_;
  size_t writeBytes_ = 0;
};

} // namespace vp::gdb
