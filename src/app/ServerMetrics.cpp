/*
 * Publishes the counts that the listeners, admission, lobby, relay, memory budget and status
 * reporter keep, through callbacks that read them when a value is wanted. Those callbacks refer to
 * the server's parts, which must therefore outlive the registry's readings. Report durations take
 * the other way: the status reporter pushes each one into a histogram through OnReportEnded, which
 * the destructor clears. The constructor registers the series and makes the lag probe and the
 * metrics server; Open then starts listening.
 */
#include "app/ServerMetrics.h"

#include "app/AppTexts.h"
#include "directory/ServerStatus.h"
#include "lobby/Lobby.h"
#include "metrics/LoopLagProbe.h"
#include "metrics/MetricsServer.h"
#include "metrics/ProcessMetrics.h"
#include "net/Admission.h"
#include "net/CloseCause.h"
#include "net/Listener.h"
#include "net/MemoryBudget.h"
#include "registry/UserList.h"
#include "relay/Relay.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace {

/// Every cause a listener's connections can close for; each gets its series from the
/// start, so a rate over it needs no first occurrence. Causes of one listener only are
/// listed with it.
constexpr std::array kCommonCloseCauses = {kClosedByPeer, kClosedOnError, kClosedQueueBound, kClosedAsked,
                                           TMemoryBudget::kClosedOverBudget};
// A close cause absent from these lists gets no series, so a new one has to be added here. Causes
// used for the same listener must also stay distinct after MetricLabel, or two series would carry
// the same labels; this matters for the relay, which has a queue bound cause both here and among
// the common ones.
constexpr std::array kLobbyCloseCauses = {TLobby::kClosedNotLoggedIn, TLobby::kClosedLineTooLong, TLobby::kClosedHeldTooMuch,
                                          TLobby::kClosedByOperator};
constexpr std::array kRelayCloseCauses = {TRelay::kClosedUnbound, TRelay::kClosedWaiting, TRelay::kClosedQueueBound,
                                          TAdmission::kClosedUnboundShare};

/// From a quick report to the report's own time limit (30 s by default).
const std::vector<double> kReportBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

/// The count of one key of a map of counts, zero while the key has not come up.
double CountOf(const std::map<std::string_view, std::uint64_t>& counts, std::string_view key) {
  auto found = counts.find(key);
  // A double holds whole counts exactly up to 2^53; beyond that they are rounded.
  return found == counts.end() ? 0.0 : static_cast<double>(found->second);
}

}  // namespace

std::string MetricLabel(std::string_view cause) {
  std::string label(cause);
  // Only spaces and hyphens are replaced, so other punctuation passes through unchanged. The cast
  // to unsigned char is needed because tolower is undefined for negative values other than EOF.
  for (char& c : label)
    c = (c == ' ' || c == '-') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return label;
}

TServerMetrics::TServerMetrics(const TServerParts& parts, TServerStatus& status) : FStatus(status) {
  AddConnectionMetrics(parts);
  AddLobbyMetrics(parts);
  AddStatusReportMetrics(status);
  // Bound to a local reference so that the callbacks refer to the budget itself and not to parts,
  // which may be gone once the constructor returns.
  TMemoryBudget& budget = parts.FBudget;
  FRegistry.AddGauge("lobbyd_memory_budget_held_bytes", "Bytes held for clients' incomplete lines, waiting messages and relay queues.",
                     {}, [&budget] { return static_cast<double>(budget.HeldBytes()); });
  FRegistry.AddGauge("lobbyd_memory_budget_limit_bytes", "The memory budget those bytes are held against.", {},
                     [&budget] { return static_cast<double>(budget.Budget()); });
  AddProcessMetrics(FRegistry);
  // The probe and the server both work on FRegistry, which is declared before them and so is
  // destroyed after them.
  FLagProbe = std::make_unique<TLoopLagProbe>(parts.FLoop, FRegistry);
  FServer = std::make_unique<TMetricsServer>(parts.FLoop, FRegistry);
}

// The status reporter is not owned here and may finish a report later. Its handler refers to a
// histogram of FRegistry, so it is cleared before the registry goes.
TServerMetrics::~TServerMetrics() {
  FStatus.OnReportEnded = nullptr;
  Close();
}

void TServerMetrics::Open(std::string_view address) {
  FServer->Open(address);
  // With an empty address the server stays inactive and the probe is not started, so the loop does
  // no measuring that nobody reads. If Open throws, the probe is not started either.
  if (FServer->Active())
    FLagProbe->Start();
}

// The destructor calls this whether or not Open ever ran, so both calls have to bear a server and
// a probe that were not started.
void TServerMetrics::Close() {
  FServer->Close();
  FLagProbe->Stop();
}

void TServerMetrics::AddConnectionMetrics(const TServerParts& parts) {
  // Run once for each listener; both use the same metric names and differ only in the listener
  // label. This lambda may capture everything by reference because it is used only within this
  // function, but the readings it registers live on and so capture just the listener.
  auto addListener = [&](std::string_view label, TListener& listener, auto ownCauses) {
    const TMetricLabels labels = {{"listener", std::string(label)}};
    FRegistry.AddGauge("lobbyd_connections_open", "Connections open now.", labels,
                       [&listener] { return static_cast<double>(listener.ConnectionCount()); });
    FRegistry.AddCounter("lobbyd_connections_accepted_total", "Connections accepted.", labels,
                         [&listener] { return static_cast<double>(listener.AcceptedCount()); });
    FRegistry.AddCounter("lobbyd_received_bytes_total", "Bytes read from the listener's connections.", labels,
                         [&listener] { return static_cast<double>(listener.BytesIn()); });
    FRegistry.AddCounter("lobbyd_sent_bytes_total", "Bytes written to the listener's connections.", labels,
                         [&listener] { return static_cast<double>(listener.BytesOut()); });
    // The label is the rewritten cause, while the reading looks up the original text: "output
    // queue bound" is the key in the map and output_queue_bound the label. The reading keeps only
    // a view, so a cause must be a constant that lasts as long as the registry.
    auto addCause = [&](std::string_view cause) {
      FRegistry.AddCounter("lobbyd_connection_closes_total", "Connections closed, by cause.",
                           {{"listener", std::string(label)}, {"cause", MetricLabel(cause)}},
                           [&listener, cause] { return CountOf(listener.ClosesByCause(), cause); });
    };
    for (std::string_view cause : kCommonCloseCauses)
      addCause(cause);
    for (std::string_view cause : ownCauses)
      addCause(cause);
  };
  addListener("lobby", parts.FServerSocket, kLobbyCloseCauses);
  addListener("relay", parts.FDuelServerSocket, kRelayCloseCauses);

  TAdmission& admission = parts.FAdmission;
  // Admission is one object for both listeners, so refusals carry a cause but no listener label. A
  // cause that has not occurred reads as zero through CountOf.
  for (std::string_view cause : {TAdmission::kPerAddressCap, TAdmission::kConnectionCap, TAdmission::kConnectRate,
                                   TAdmission::kRelayNotPaired, TAdmission::kUnboundRelayCap})
    FRegistry.AddCounter("lobbyd_connection_refusals_total", "Connections refused at accept, by cause.", {{"cause", MetricLabel(cause)}},
                         [&admission, cause] { return CountOf(admission.Refusals(), cause); });
}

void TServerMetrics::AddLobbyMetrics(const TServerParts& parts) {
  TUserList& users = parts.FUserList;
  FRegistry.AddGauge("lobbyd_users_online", "Users logged in now.", {}, [&users] { return static_cast<double>(users.Count()); });

  // Held by reference for the registry's whole life, so the lobby must go on counting in this same
  // object rather than replace it.
  const TLobbyStats& lobby = parts.FLobby.Stats();
  const std::pair<const char*, const std::uint64_t*> logins[] = {
      {"ok", &lobby.FLoginsOk},
      {"denied", &lobby.FLoginsDenied},
      {"duplicate", &lobby.FLoginsDuplicate},
      {"refused_name", &lobby.FLoginsRefusedName},
      {"rate_delayed", &lobby.FLoginsRateDelayed},
  };
  // The array is local, but each callback copies the pointer out of it, and that points into the
  // lobby's stats. A login that waited and then succeeded adds one to rate_delayed and one to ok,
  // so the sum over the outcomes can exceed the number of logins.
  for (const auto& [outcome, count] : logins)
    FRegistry.AddCounter("lobbyd_logins_total",
                         "Logins by outcome; rate_delayed counts those that waited for their address's login rate, "
                         "which also count in the outcome they then had.",
                         {{"outcome", outcome}}, [count] { return static_cast<double>(*count); });
  FRegistry.AddCounter("lobbyd_chat_lines_total", "Chat lines broadcast to the users.", {},
                       [&lobby] { return static_cast<double>(lobby.FChatLines); });
  FRegistry.AddCounter("lobbyd_chat_lines_waited_total", "Chat lines that waited for the broadcast budget.", {},
                       [&lobby] { return static_cast<double>(lobby.FChatLinesWaited); });
  const TAccessLogBudget& accessLog = parts.FLobby.AccessLogBudget();
  // Member function pointers here, where the logins use pointers to fields, because the budget
  // gives its counts through getters.
  const std::pair<const char*, std::uint64_t (TAccessLogBudget::*)() const> unwritten[] = {
      {"address_budget", &TAccessLogBudget::OverBudget},
      {"low_disk", &TAccessLogBudget::LowDisk},
  };
  for (const auto& [reason, count] : unwritten)
    FRegistry.AddCounter("lobbyd_access_lines_unwritten_total",
                         "Login attempts handled but not written to the access log: their address was past its daily "
                         "budget, or the disk was low and the attempt failed.",
                         {{"reason", reason}}, [&accessLog, count] { return static_cast<double>((accessLog.*count)()); });

  // Both readings ask the relay anew each time. The duel count is the same ActiveDuels figure that
  // the operator API reports in its server facts.
  TRelay& relay = parts.FRelay;
  FRegistry.AddGauge("lobbyd_relay_duels_active", "Relayed duels whose two sides both have their relay connection bound.", {},
                     [&relay] { return static_cast<double>(relay.ActiveDuels()); });
  FRegistry.AddCounter("lobbyd_relayed_bytes_total", "Bytes the relay passed on to a partner.", {},
                       [&relay] { return static_cast<double>(relay.Stats().FRelayedBytes); });
}

void TServerMetrics::AddStatusReportMetrics(TServerStatus& status) {
  // As with the lobby's stats, the callbacks keep pointers into this object, so it has to stay in
  // place while the registry is read.
  const TStatusReportStats& stats = status.Stats();
  const std::pair<const char*, const std::uint64_t*> outcomes[] = {
      {"ok", &stats.FOk}, {"failed", &stats.FFailed}, {"skipped", &stats.FSkipped}};
  for (const auto& [outcome, count] : outcomes)
    FRegistry.AddCounter("lobbyd_status_reports_total",
                         "Status reports to the server directory by outcome; skipped: one was due while another ran.",
                         {{"outcome", outcome}}, [count] { return static_cast<double>(*count); });
  // The handler below keeps this reference, so the histogram must not move when further metrics
  // are added to the registry.
  THistogram& took = FRegistry.AddHistogram("lobbyd_status_report_duration_seconds",
                                            "Time from a status report's start to its outcome, in seconds.", kReportBuckets);
  // Assigning replaces any handler set before, so the reporter serves one listener at a time. The
  // duration arrives in seconds as a double: a report of 250 ms is observed as 0.25.
  status.OnReportEnded = [&took](std::chrono::duration<double> duration) { took.Observe(duration.count()); };
}
