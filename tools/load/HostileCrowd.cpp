#include "load/HostileCrowd.h"

#include "load/LoadClient.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

namespace {

/// How many hostile clients there are; those the plan leaves over never log in.
constexpr std::size_t kAttackers = 1000;

struct TPlanRow {
  TAttack FKind;
  std::size_t FGroups;
  /// Clients acting together (a relay pair; a pair and the one who takes a freed name).
  std::size_t FMembers;
  /// Groups sharing one source address, so that a cap per address shows.
  std::size_t FGroupsPerAddress;
};

constexpr TPlanRow kAttackPlan[] = {
    {TAttack::IdleRelay, 200, 1, 10},     {TAttack::EscapeLogin, 100, 1, 10}, {TAttack::BigPartialLine, 60, 1, 5},
    {TAttack::QuoteTrickle, 60, 1, 5},    {TAttack::BadInteger, 60, 1, 5},   {TAttack::HugeLogin, 30, 1, 1},
    {TAttack::ChatFlood, 10, 1, 1},       {TAttack::InfoFlood, 10, 1, 1},    {TAttack::RelayHoarder, 10, 2, 1},
    {TAttack::NameReuse, 10, 3, 1},       {TAttack::Greedy, 1, 1, 1},      {TAttack::ConnectChurn, 1, 1, 1},
    {TAttack::StatusFlip, 16, 1, 16},
};
/// The crowds that need many addresses, each client within every cap of its own: users
/// who chat at the message rate, unauthenticated half-lines that hold memory, and relay
/// connections that nobody binds. They come beside the thousand above.
constexpr TPlanRow kCrowdPlan[] = {
    {TAttack::CrowdChat, 160, 1, 16},
    {TAttack::BudgetSquatter, 1104, 1, 16},
    {TAttack::RelayHolder, 128, 1, 1},
};
/// Run only when named: the crowd's users without their chat, for comparison.
constexpr TPlanRow kControlPlan[] = {
    {TAttack::CrowdIdle, 160, 1, 16},
};
/// A crowd chatter's line, about 319 bytes with its name and terminator.
constexpr std::size_t kCrowdChatPad = 280;
/// Crowd chat lines a second from each chatter: the server's default message rate.
constexpr double kCrowdChatRate = 20;
/// A squatter's half-line.
constexpr std::size_t kSquatBytes = 16000;
/// A relay holder whose connection the server closed connects again this much later.
constexpr double kRelayHolderRetry = 1.0;
constexpr std::size_t kNeverLoginPerAddress = 10;

/// An incomplete line just under 1 MiB, the most a client may leave unfinished.
constexpr std::size_t kBigPartialBytes = (1u << 20) - 4096;
/// The quoted line a trickler starts with, before its 2-byte packets.
constexpr std::size_t kTrickleHeadBytes = 32 * 1024;
constexpr double kTrickleSeconds = 0.010;
/// Each bad-integer client sends one bad login this often (50 a second each).
constexpr double kBadLoginSeconds = 0.020;
/// Each huge-login client opens a connection with one huge login this often.
constexpr double kHugeLoginSeconds = 3.0;
/// Senders keep at most this much unsent before queueing more.
constexpr std::size_t kFloodBacklog = 64 * 1024;
/// Greedy connects under way at once.
constexpr std::size_t kGreedyWindow = 64;
/// The attackers' thread's nice value, above the measuring thread's.
constexpr int kAttackerNice = 10;
/// The crowd's first steps are spread over this time, not sent in one burst.
constexpr double kArrivalSeconds = 1.0;
/// Name reuse: group g frees its name this long into the attack, 0.6 s after g - 1.
constexpr double kSwapStart = 3.0;
constexpr double kSwapStep = 0.6;
constexpr double kMarkSeconds = 0.020;
/// Two status words of different codes (3, no word, and 5), so every flip is a change.
constexpr std::string_view kFlipWords[2] = {" ", "\x8b\x78\x8c\x65"};

enum TRole : std::size_t { kLobbyA, kLobbyB, kRelayA, kRelayB, kLobbyC, kRelayC, kRoles };

std::string Number(unsigned value, int width) {
  std::string text = std::to_string(value);
  return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

std::string Login(const std::string& name) { return name + ",NewUser, ,WaitOK,0,</END>\r\n"; }

std::string EscapeLogin(unsigned index) {
  // Blanks (0x01-0x20) separate fields, so every field with a control byte is quoted.
  return "\"Es" + Number(index, 5) + "\x1b[2J\x1b[H\x1b]0;lobby\x07\",NewUser,\"\x1b[5m\x1b[31m\",\"\x1b[?1049h\",0,"
         "\"\x1b]52;c;cHduZWQ=\x07\",2,\"\x1b[6n\",\"\x1b[?25l\x9b" "0m\",</END>\r\n";
}

std::string BadLogin(unsigned index, unsigned attempt) {
  static const char* const kTails[] = {
      "abc,</END>",             // a field 4 with letters
      "</END>",                 // field 4 is the terminator
      "0,item,x1,</END>",       // an item count with letters
      "0,item,</END>",          // the item count is the terminator
      "2147483648,</END>",      // one past the largest
      "-2147483649,</END>",     // one below the smallest
  };
  return "Bi" + Number(index, 5) + ",NewUser, ,WaitOK," + kTails[attempt % 6] + "\r\n";
}

std::string HugeLogin(unsigned index, unsigned attempt) {
  std::string name = "Hg" + Number(index, 3) + "-" + Number(attempt, 3);
  std::string text;
  switch ((index + attempt) % 8) {
  case 0:  // names of 4 KiB, 64 KiB and a million bytes
    return Login(name + std::string(4096 - name.size(), 'h'));
  case 1:
    return Login(name + std::string(65536 - name.size(), 'h'));
  case 2:
    return Login(name + std::string(1000000 - name.size(), 'h'));
  case 3:  // a chat replay count far beyond 32 bits, and one of a million digits
    return name + ",NewUser, ,WaitOK,99999999999999999999,</END>\r\n";
  case 4:
    return name + ",NewUser, ,WaitOK," + std::string(1000000, '9') + ",</END>\r\n";
  case 5:  // the largest item count, with three items
    return name + ",NewUser, ,WaitOK,0,item,2147483647,a,b,c,</END>\r\n";
  case 6:  // forty thousand items
    text = name + ",NewUser, ,WaitOK,0,item,40000,";
    for (int i = 0; i < 40000; ++i)
      text += "iiiiiiiiiiiiiiiiiii,";
    return text + "</END>\r\n";
  default:  // one item of a million bytes
    return name + ",NewUser, ,WaitOK,0," + std::string(1000000, 'x') + ",0,</END>\r\n";
  }
}

}  // namespace

struct TAttackSocket {
  struct TWatch {
    std::string FText;
    bool FSeen = false;
  };
  int FFd = -1;
  TAttack FKind = TAttack::NeverLogin;
  /// Reads (and drops) what arrives; the others never read, as a stalled client.
  bool FReads = false;
  bool FConnecting = true;
  bool FOpen = true;
  std::uint32_t FInterest = 0;
  std::string FOut;
  std::size_t FOutAt = 0;
  std::uint64_t FReceived = 0;
  std::vector<TWatch> FWatches;
  /// The end of the last read, so a watched text split over two reads is found.
  std::string FTail;

  std::size_t Pending() const { return FOut.size() - FOutAt; }
};

struct TAttacker {
  TAttack FKind = TAttack::NeverLogin;
  unsigned FIndex = 0;
  std::uint32_t FAddress = 0;
  /// Where the one who takes a freed name comes from.
  std::uint32_t FOtherAddress = 0;
  /// Seconds into the attack of its first step.
  double FStart = 0;
  int FStep = 0;
  double FNext = 0;
  unsigned FCount = 0;
  std::string FNameA, FNameB;
  std::array<TAttackSocket*, kRoles> FSocket{};
};

namespace {

bool Seen(const TAttackSocket* socket, std::size_t watch) {
  return socket && watch < socket->FWatches.size() && socket->FWatches[watch].FSeen;
}

void AddWatch(TAttackSocket* socket, std::string text) {
  if (socket)
    socket->FWatches.push_back({std::move(text), false});
}

bool Usable(const TAttackSocket* socket) { return socket && socket->FOpen; }

}  // namespace

THostileCrowd::THostileCrowd(std::size_t greedyCap, const std::vector<TAttack>& kinds) : FGreedyCap(greedyCap) {
  std::size_t planned = 0;
  for (const TPlanRow& row : kAttackPlan)
    planned += row.FGroups * row.FMembers;
  auto add = [&](TAttack kind, std::size_t groups, std::size_t members, std::size_t perAddress) {
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
      return;
    const auto k = static_cast<std::size_t>(kind);
    TAttackFigures& figures = FFigures[k];
    figures.FClients = groups * members;
    figures.FAddresses = (groups + perAddress - 1) / perAddress + (kind == TAttack::NameReuse ? groups : 0);
    for (std::size_t g = 0; g < groups; ++g) {
      auto attacker = std::make_unique<TAttacker>();
      attacker->FKind = kind;
      attacker->FIndex = static_cast<unsigned>(g);
      attacker->FAddress = kind == TAttack::Greedy ? LoopbackAddress(0, 0, 2)
                                                   : LoopbackAddress(1, static_cast<unsigned>(k), static_cast<unsigned>(1 + g / perAddress));
      attacker->FOtherAddress = LoopbackAddress(1, static_cast<unsigned>(k), static_cast<unsigned>(128 + g));
      // Each kind spreads over the whole arrival time, so none comes only after the others.
      attacker->FStart = kArrivalSeconds * (static_cast<double>(g) + 0.5) / static_cast<double>(groups);
      FAttackers.push_back(std::move(attacker));
    }
  };
  for (const TPlanRow& row : kAttackPlan)
    add(row.FKind, row.FGroups, row.FMembers, row.FGroupsPerAddress);
  for (const TPlanRow& row : kCrowdPlan)
    add(row.FKind, row.FGroups, row.FMembers, row.FGroupsPerAddress);
  if (!kinds.empty())
    for (const TPlanRow& row : kControlPlan)
      add(row.FKind, row.FGroups, row.FMembers, row.FGroupsPerAddress);
  add(TAttack::NeverLogin, kAttackers - planned, 1, kNeverLoginPerAddress);
}

THostileCrowd::~THostileCrowd() { Stop(); }

const char* THostileCrowd::Name(TAttack kind) {
  static const char* const kNames[kAttackKinds] = {"never-login", "idle-relay",   "escape-login", "big-partial-line",
                                                   "quote-trickle", "bad-integer", "huge-login",  "chat-flood",
                                                   "info-flood",  "relay-hoarder", "name-reuse",  "greedy",
                                                   "connect-churn", "status-flip", "crowd-chat",
                                                   "budget-squatter", "relay-holder", "crowd-idle"};
  return kNames[static_cast<std::size_t>(kind)];
}

void THostileCrowd::PlaceAt(TAttack kind, std::uint32_t address) {
  for (auto& attacker : FAttackers)
    if (attacker->FKind == kind)
      attacker->FAddress = address;
  FFigures[static_cast<std::size_t>(kind)].FAddresses = 1;
}

std::vector<TAttack> THostileCrowd::ParseKinds(const std::string& list) {
  std::vector<TAttack> kinds;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos)
      end = list.size();
    const std::string name = list.substr(start, end - start);
    std::size_t k = 0;
    while (k < kAttackKinds && name != Name(static_cast<TAttack>(k)))
      ++k;
    if (k == kAttackKinds)
      throw std::runtime_error("no attack is called " + name);
    kinds.push_back(static_cast<TAttack>(k));
    start = end + 1;
  }
  return kinds;
}

std::size_t THostileCrowd::Clients() const {
  std::size_t clients = 0;
  for (const TAttackFigures& figures : FFigures)
    clients += figures.FClients;
  return clients;
}

void THostileCrowd::Start() {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FThread = std::thread([this] { Run(); });
}

void THostileCrowd::Run() {
  // The attackers' thread gives way to the thread that measures the users: attackers on
  // the internet bring their own CPUs, and their sending here must not be counted as the
  // server's lag (what each kind still got through is in its row).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kAttackerNice);
  const auto start = std::chrono::steady_clock::now();
  epoll_event events[512];
  while (!FStop) {
    const int count = ::epoll_wait(FEpoll, events, 512, 1);
    for (int i = 0; i < count; ++i)
      Ready(*static_cast<TAttackSocket*>(events[i].data.ptr), events[i].events);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& attacker : FAttackers)
      Tick(*attacker, elapsed);
  }
}

void THostileCrowd::Stop() {
  if (!FThread.joinable())
    return;
  FStop = true;
  FThread.join();
  for (auto& socket : FSockets) {
    if (!socket->FOpen)
      continue;
    TAttackFigures& figures = FFigures[static_cast<std::size_t>(socket->FKind)];
    if (socket->FConnecting && ConnectResult(socket->FFd) != 0) {
      ++figures.FNotAccepted;
    } else {
      pollfd entry{socket->FFd, POLLRDHUP, 0};
      ::poll(&entry, 1, 0);
      if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))
        ++figures.FClosed;
      else
        ++figures.FHeld;
    }
  }
  for (auto& attacker : FAttackers) {
    const TAttackSocket* relay = attacker->FSocket[kRelayC];
    if (attacker->FKind == TAttack::NameReuse && relay && relay->FReceived > 0) {
      ++FHijacks;
      FHijackedBytes += relay->FReceived;
    }
  }
  for (auto& socket : FSockets)
    if (socket->FOpen)
      ::close(socket->FFd);
  FSockets.clear();
  ::close(FEpoll);
  FEpoll = -1;
}

TAttackSocket* THostileCrowd::Open(TAttacker& attacker, std::uint16_t port, bool reads, std::uint32_t from) {
  TAttackFigures& figures = FFigures[static_cast<std::size_t>(attacker.FKind)];
  ++figures.FConnects;
  const int fd = StartConnect(from ? from : attacker.FAddress, port);
  if (fd < 0) {
    ++figures.FNotAccepted;
    return nullptr;
  }
  auto socket = std::make_unique<TAttackSocket>();
  socket->FFd = fd;
  socket->FKind = attacker.FKind;
  socket->FReads = reads;
  socket->FInterest = EPOLLOUT | EPOLLRDHUP | (reads ? EPOLLIN : 0u);
  epoll_event event{};
  event.events = socket->FInterest;
  event.data.ptr = socket.get();
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &event);
  FGreedyConnecting += attacker.FKind == TAttack::Greedy;
  FChurnOpen += attacker.FKind == TAttack::ConnectChurn;
  FSockets.push_back(std::move(socket));
  return FSockets.back().get();
}

void THostileCrowd::Queue(TAttackSocket& socket, std::string_view bytes) {
  if (!socket.FOpen)
    return;
  socket.FOut.append(bytes);
  if (!socket.FConnecting)
    Flush(socket);
}

void THostileCrowd::Flush(TAttackSocket& socket) {
  TAttackFigures& figures = FFigures[static_cast<std::size_t>(socket.FKind)];
  while (socket.Pending() > 0) {
    const ssize_t sent = ::send(socket.FFd, socket.FOut.data() + socket.FOutAt, socket.Pending(), MSG_NOSIGNAL);
    if (sent > 0) {
      socket.FOutAt += static_cast<std::size_t>(sent);
      figures.FBytesSent += static_cast<std::uint64_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      CloseByServer(socket);
      return;
    }
  }
  if (socket.Pending() == 0) {
    socket.FOut.clear();
    socket.FOutAt = 0;
  } else if (socket.FOutAt > (1u << 20)) {
    socket.FOut.erase(0, socket.FOutAt);
    socket.FOutAt = 0;
  }
  const std::uint32_t interest = EPOLLRDHUP | (socket.FReads ? EPOLLIN : 0u) | (socket.Pending() > 0 ? EPOLLOUT : 0u);
  if (interest != socket.FInterest) {
    socket.FInterest = interest;
    epoll_event event{};
    event.events = interest;
    event.data.ptr = &socket;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, socket.FFd, &event);
  }
}

void THostileCrowd::Receive(TAttackSocket& socket) {
  static char buffer[1 << 16];
  // A few reads at a time: a stream that never pauses must not hold the whole crowd;
  // the socket is reported again while more waits.
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = ::recv(socket.FFd, buffer, sizeof buffer, 0);
    if (n > 0) {
      socket.FReceived += static_cast<std::uint64_t>(n);
      bool watching = false;
      for (const auto& watch : socket.FWatches)
        watching = watching || !watch.FSeen;
      if (watching) {
        std::string text = socket.FTail;
        text.append(buffer, static_cast<std::size_t>(n));
        for (auto& watch : socket.FWatches)
          if (!watch.FSeen && text.find(watch.FText) != std::string::npos)
            watch.FSeen = true;
        socket.FTail = text.substr(text.size() > 64 ? text.size() - 64 : 0);
      }
      if (static_cast<std::size_t>(n) < sizeof buffer)
        return;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      CloseByServer(socket);
      return;
    }
  }
}

void THostileCrowd::CloseByServer(TAttackSocket& socket) {
  ++FFigures[static_cast<std::size_t>(socket.FKind)].FClosed;
  Leave(socket);
}

void THostileCrowd::Leave(TAttackSocket& socket) {
  if (!socket.FOpen)
    return;
  FGreedyConnecting -= socket.FKind == TAttack::Greedy && socket.FConnecting;
  FChurnOpen -= socket.FKind == TAttack::ConnectChurn;
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, socket.FFd, nullptr);
  ::close(socket.FFd);
  socket.FFd = -1;
  socket.FOpen = false;
}

void THostileCrowd::Ready(TAttackSocket& socket, std::uint32_t events) {
  if (!socket.FOpen)
    return;
  if (socket.FConnecting) {
    const int error = ConnectResult(socket.FFd);
    if (error == EINPROGRESS)
      return;
    if (error != 0) {
      ++FFigures[static_cast<std::size_t>(socket.FKind)].FNotAccepted;
      Leave(socket);
      return;
    }
    FGreedyConnecting -= socket.FKind == TAttack::Greedy;
    socket.FConnecting = false;
    // A churner closes its side at once and lets go of the socket only when the server
    // has closed its own: the server then never holds more than the window from it.
    if (socket.FKind == TAttack::ConnectChurn)
      ::shutdown(socket.FFd, SHUT_WR);
    Flush(socket);
    return;
  }
  if (socket.FReads && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
    Receive(socket);
  else if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
    CloseByServer(socket);
  if (socket.FOpen && (events & EPOLLOUT))
    Flush(socket);
}

void THostileCrowd::StartLogin(TAttacker& attacker, std::string name) {
  attacker.FStep = 1;
  attacker.FNameA = std::move(name);
  TAttackSocket*& lobby = attacker.FSocket[kLobbyA];
  if ((lobby = Open(attacker, kLobbyPort, true))) {
    Queue(*lobby, Login(attacker.FNameA));
    AddWatch(lobby, "Admin,IPAddressCheck,");
  }
}

void THostileCrowd::Tick(TAttacker& attacker, double elapsed) {
  if (elapsed < attacker.FStart)
    return;
  auto& socket = attacker.FSocket;
  // The kinds that act once, at the start, and then only hold their connection.
  const bool first = attacker.FStep == 0;
  switch (attacker.FKind) {
  case TAttack::NeverLogin:
    if (first)
      socket[kLobbyA] = Open(attacker, kLobbyPort, false);
    attacker.FStep = 1;
    break;
  case TAttack::IdleRelay:
    // Half say nothing; half name somebody nobody is.
    if (first && (socket[kRelayA] = Open(attacker, kRelayPort, false)) && attacker.FIndex % 2)
      Queue(*socket[kRelayA], "Nobody" + Number(attacker.FIndex, 3) + ",ServerDuelConnect\r\n");
    attacker.FStep = 1;
    break;
  case TAttack::EscapeLogin:
    if (first && (socket[kLobbyA] = Open(attacker, kLobbyPort, false)))
      Queue(*socket[kLobbyA], EscapeLogin(attacker.FIndex));
    attacker.FStep = 1;
    break;
  case TAttack::BigPartialLine:
    if (first && (socket[kLobbyA] = Open(attacker, kLobbyPort, false))) {
      const std::string head = "Bp" + Number(attacker.FIndex, 5) + ",Chat,\"";
      Queue(*socket[kLobbyA], head + std::string(kBigPartialBytes - head.size(), 'b'));
    }
    attacker.FStep = 1;
    break;
  case TAttack::QuoteTrickle:
    if (attacker.FStep == 0) {
      attacker.FStep = 1;
      if ((socket[kLobbyA] = Open(attacker, kLobbyPort, false)))
        Queue(*socket[kLobbyA], std::string(kTrickleHeadBytes, 'q').insert(0, 1, '"'));
      attacker.FNext = elapsed + kTrickleSeconds;
    } else if (elapsed >= attacker.FNext && Usable(socket[kLobbyA])) {
      Queue(*socket[kLobbyA], "qq");
      attacker.FNext += kTrickleSeconds;
    }
    break;
  case TAttack::BadInteger:
    if (attacker.FStep == 0) {
      attacker.FStep = 1;
      socket[kLobbyA] = Open(attacker, kLobbyPort, false);
      attacker.FNext = elapsed;
    } else if (elapsed >= attacker.FNext && Usable(socket[kLobbyA]) && socket[kLobbyA]->Pending() < kFloodBacklog) {
      Queue(*socket[kLobbyA], BadLogin(attacker.FIndex, attacker.FCount++));
      attacker.FNext += kBadLoginSeconds;
    }
    break;
  case TAttack::HugeLogin:
    if (attacker.FStep == 0) {
      attacker.FStep = 1;
      attacker.FNext = elapsed + attacker.FIndex * kHugeLoginSeconds / 30;
    } else if (elapsed >= attacker.FNext) {
      // A new connection for each: a stalled one would not be read again.
      if (TAttackSocket* fresh = Open(attacker, kLobbyPort, false))
        Queue(*fresh, HugeLogin(attacker.FIndex, attacker.FCount));
      ++attacker.FCount;
      attacker.FNext += kHugeLoginSeconds;
    }
    break;
  case TAttack::ChatFlood:
  case TAttack::InfoFlood: {
    const bool chat = attacker.FKind == TAttack::ChatFlood;
    if (attacker.FStep == 0) {
      StartLogin(attacker, (chat ? "Fc" : "Fi") + Number(attacker.FIndex, 5));
    } else if (Seen(socket[kLobbyA], 0) && Usable(socket[kLobbyA]) && socket[kLobbyA]->Pending() < kFloodBacklog) {
      std::string lines;
      for (int i = 0; i < 256; ++i, ++attacker.FCount) {
        // Info floods change the status code with every line: 3 (no word) and 5.
        lines += chat ? attacker.FNameA + ",Chat,\"flood " + std::to_string(attacker.FCount) + "\",</END>\r\n"
                      : attacker.FNameA + ",UserInfo," + (attacker.FCount % 2 ? "\x8b\x78\x8c\x65" : " ") + ",WaitOK,</END>\r\n";
      }
      Queue(*socket[kLobbyA], lines);
    }
    break;
  }
  case TAttack::RelayHoarder:
  case TAttack::NameReuse: {
    const bool hoard = attacker.FKind == TAttack::RelayHoarder;
    if (attacker.FStep == 0) {
      attacker.FStep = 1;
      attacker.FNameA = (hoard ? "Rh" : "Nr") + Number(attacker.FIndex, 3) + "A";
      attacker.FNameB = (hoard ? "Rh" : "Nr") + Number(attacker.FIndex, 3) + "B";
      for (auto [role, name] : {std::pair{kLobbyA, &attacker.FNameA}, std::pair{kLobbyB, &attacker.FNameB}}) {
        if ((socket[role] = Open(attacker, kLobbyPort, true))) {
          Queue(*socket[role], Login(*name));
          AddWatch(socket[role], "Admin,IPAddressCheck,");
        }
      }
    } else if (attacker.FStep == 1 && Seen(socket[kLobbyA], 0) && Seen(socket[kLobbyB], 0)) {
      // A proposes, B accepts: the two become relay partners.
      attacker.FStep = 2;
      AddWatch(socket[kLobbyA], ",ReceiveServerDuelOK,");
      Queue(*socket[kLobbyA], attacker.FNameA + ",RequestServerDuel," + attacker.FNameB + ",</END>\r\n");
      Queue(*socket[kLobbyB], attacker.FNameB + ",ServerDuelOK," + attacker.FNameA + ",</END>\r\n");
    } else if (attacker.FStep == 2 && Seen(socket[kLobbyA], 1)) {
      // A binds; in name reuse B binds too. The stream starts once the binding line
      // has gone by itself.
      attacker.FStep = 3;
      attacker.FNext = elapsed + 0.1;
      if ((socket[kRelayA] = Open(attacker, kRelayPort, true)))
        Queue(*socket[kRelayA], attacker.FNameA + ",ServerDuelConnect\r\n");
      if (!hoard && (socket[kRelayB] = Open(attacker, kRelayPort, true)))
        Queue(*socket[kRelayB], attacker.FNameB + ",ServerDuelConnect\r\n");
    } else if (attacker.FStep >= 3 && hoard) {
      // A streams as fast as the relay takes it for B, who never connects.
      if (elapsed >= attacker.FNext && Usable(socket[kRelayA]) && socket[kRelayA]->Pending() < 4 * kFloodBacklog)
        Queue(*socket[kRelayA], std::string(kFloodBacklog, 'r'));
    } else if (attacker.FStep >= 3) {
      // B keeps sending marks for A; A leaves; a newcomer from elsewhere takes A's name
      // and binds to the relay under it. Any byte it gets there is B's stream.
      if (elapsed >= attacker.FNext && Usable(socket[kRelayB])) {
        Queue(*socket[kRelayB], "mark from " + attacker.FNameB + "\r\n");
        attacker.FNext = elapsed + kMarkSeconds;
      }
      if (attacker.FStep == 3 && elapsed >= kSwapStart + kSwapStep * attacker.FIndex) {
        attacker.FStep = 4;
        if (socket[kRelayA])
          Leave(*socket[kRelayA]);
        if (socket[kLobbyA])
          Leave(*socket[kLobbyA]);
        if ((socket[kLobbyC] = Open(attacker, kLobbyPort, true, attacker.FOtherAddress))) {
          AddWatch(socket[kLobbyC], "Admin,IPAddressCheck,");
          AddWatch(socket[kLobbyC], "Admin,AlreadyConnectName,");
          Queue(*socket[kLobbyC], Login(attacker.FNameA));
        }
      } else if (attacker.FStep == 4 && Seen(socket[kLobbyC], 0)) {
        attacker.FStep = 5;
        ++FNamesReused;
        if ((socket[kRelayC] = Open(attacker, kRelayPort, true, attacker.FOtherAddress)))
          Queue(*socket[kRelayC], attacker.FNameA + ",ServerDuelConnect\r\n");
      } else if (attacker.FStep == 4 && Seen(socket[kLobbyC], 1) && attacker.FCount < 50) {
        // The server has not yet seen A go: ask again on the same connection.
        socket[kLobbyC]->FWatches[1].FSeen = false;
        ++attacker.FCount;
        Queue(*socket[kLobbyC], Login(attacker.FNameA));
      }
    }
    break;
  }
  case TAttack::Greedy: {
    // As many connections as the server takes from one address, a window at a time.
    // It gives up after a hundred connects that failed.
    const TAttackFigures& figures = FFigures[static_cast<std::size_t>(TAttack::Greedy)];
    while (FGreedyConnecting < kGreedyWindow && figures.FConnects < FGreedyCap && figures.FNotAccepted < 100)
      Open(attacker, kLobbyPort, false);
    break;
  }
  case TAttack::ConnectChurn:
    // Connect and close again, as fast as the server lets go; a connect that fails at
    // once (no source port left) is tried again at the next tick.
    for (std::size_t tries = 0; FChurnOpen < kChurnWindow && tries < kChurnWindow; ++tries)
      Open(attacker, kLobbyPort, true);
    break;
  case TAttack::StatusFlip:
    if (attacker.FStep == 0) {
      StartLogin(attacker, "Sf" + Number(attacker.FIndex, 5));
    } else if (attacker.FStep == 1 && Seen(socket[kLobbyA], 0)) {
      attacker.FStep = 2;
      attacker.FNext = elapsed;
      ++FFlippers;
    } else if (attacker.FStep == 2 && elapsed >= attacker.FNext && Usable(socket[kLobbyA]) && socket[kLobbyA]->Pending() < kFloodBacklog) {
      Queue(*socket[kLobbyA], attacker.FNameA + ",UserInfo," + std::string(kFlipWords[attacker.FCount++ % 2]) + ",WaitOK,</END>\r\n");
      ++FFlips;
      // After a stall of the tool, at most a second's worth to catch up: well within the
      // server's burst of three.
      attacker.FNext = std::max(attacker.FNext, elapsed - 1) + 1 / kFlipRate;
    }
    break;
  case TAttack::CrowdChat:
  case TAttack::CrowdIdle:
    if (attacker.FStep == 0) {
      StartLogin(attacker, (attacker.FKind == TAttack::CrowdChat ? "Cc" : "Ci") + Number(attacker.FIndex, 5));
    } else if (attacker.FStep == 1 && Seen(socket[kLobbyA], 0)) {
      attacker.FStep = 2;
      attacker.FNext = elapsed;
    } else if (attacker.FKind == TAttack::CrowdChat && attacker.FStep == 2 && elapsed >= attacker.FNext && Usable(socket[kLobbyA]) &&
               socket[kLobbyA]->Pending() < kFloodBacklog) {
      Queue(*socket[kLobbyA], attacker.FNameA + ",Chat,\"" + Number(attacker.FCount++, 6) + " " + std::string(kCrowdChatPad, 'c') + "\",</END>\r\n");
      attacker.FNext = std::max(attacker.FNext, elapsed - 1) + 1 / kCrowdChatRate;
    }
    break;
  case TAttack::BudgetSquatter:
    if (first && (socket[kLobbyA] = Open(attacker, kLobbyPort, false)))
      Queue(*socket[kLobbyA], "\"" + std::string(kSquatBytes - 1, 's'));
    attacker.FStep = 1;
    break;
  case TAttack::RelayHolder:
    // Holds a relay connection, and connects again when the server closes it.
    if (first || (!Usable(socket[kRelayA]) && elapsed >= attacker.FNext)) {
      socket[kRelayA] = Open(attacker, kRelayPort, true);
      attacker.FNext = elapsed + kRelayHolderRetry;
    }
    attacker.FStep = 1;
    break;
  }
}
