// A GDB remote-protocol server for the emulated target, reached on 127.0.0.1. It holds the
// image before its first instruction until a debugger connects, then serves registers, memory,
// breakpoints, single steps and continue; the end of the run is reported as the program's exit.
// Memory and breakpoint packets name addresses within the guest's 32 bits: any other, or a range
// that runs past the top, is answered E01.
// One debugger at a time; once it detaches or goes away the run goes on without one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "emulated/DebugHook.h"
#include "gdb/LoopbackSocket.h"
#include "gdb/RemotePackets.h"

namespace vp::gdb {

class GdbServer : public DebugHook {
public:
  // Listens on 127.0.0.1:`port` (0: a free port; port() says which). RunError when it cannot.
  explicit GdbServer(uint16_t port);

  uint16_t port() const { return socket_.port(); }

  // DebugHook: stops where a breakpoint, a single step or an interrupt says, and serves the
  // debugger until it resumes. The first instruction of the run always stops (waiting for the
  // debugger to connect). A `k` from the debugger ends the run with a RunError.
  void beforeInstruction(DebugCpu &cpu, uint32_t eip) override;
  void afterReturn(DebugCpu &cpu, uint32_t eip) override;

  // The run is over with exit status `status`: a debugger waiting for the program gets
  // `message` as output and the exit, and the connection is closed.
  void runEnded(int status, const std::string &message);

private:
  enum class Signal { Trap = 5, Interrupt = 2 };
  // Serves packets while the CPU is stopped, until the debugger resumes, detaches or goes away.
  void serve(DebugCpu &cpu, Signal signal);
  // Answers one packet; false when it resumes the CPU.
  bool handle(DebugCpu &cpu, std::string_view packet);
  void reply(std::string_view payload);
  std::string stopReply() const;
  std::string readRegisters(DebugCpu &cpu);
  std::string writeRegisters(DebugCpu &cpu, std::string_view hex);
  std::string readMemory(DebugCpu &cpu, std::string_view args);
  std::string writeMemory(DebugCpu &cpu, std::string_view args, bool binary);
  std::string breakpoint(std::string_view packet);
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
  std::string inbox_;     // bytes received and not yet read
  Signal lastSignal_ = Signal::Trap;
  bool lastAtBreakpoint_ = false;
  uint32_t polls_ = 0;
  std::set<uint32_t> breakpoints_;
};

} // namespace vp::gdb
