/*
 * Starts the relay and then serves it. Start-up reads the environment into the router's state, the
 * limits and the trusted proxies, prints which features are on, and gives up at the first failure
 * it cannot run without. What the connections share is gathered in one ServerContext, which is
 * filled in before the port is bound. From then on the accept loop hands each connection to a
 * coroutine on that connection's own strand.
 */
#include "relay/src/server/relay_server.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "common/async/use_tuple.hpp"
#include "common/async/select.hpp"
#include "common/async/spawn_on_strand.hpp"
#include "common/async/task.hpp"
#include "common/output.hpp"
#include "relay/src/friends/table_friendships.hpp"
#include "relay/src/server/accept_loop.hpp"
#include "relay/src/server/descriptor_limit.hpp"
#include "relay/src/server/environment.hpp"
#include "relay/src/server/http_session.hpp"
#include "relay/src/server/listener.hpp"
#include "relay/src/server/relay_limits.hpp"
#include "relay/src/server/trusted_proxies.hpp"
#include "relay/src/storage/blob_client.hpp"
#include "relay/src/storage/session_rows.hpp"
#include "relay/src/storage/table_client.hpp"
#include "relay/src/usage/usage_switch.hpp"

namespace tandor::relay::server {
namespace {

using boost::asio::ip::tcp;

AppState build_app_state() {
  AppState state;
  state.discord_oauth = discord_oauth_from(read_environment);
  // One table configuration decides both durable sessions and stored friendships: without it
  // neither store is made and both flags are false, but the relay still starts.
  auto table = storage::load_table_config();
  state.session_table = table.has_value();
  state.auth_store.auth = std::make_shared<auth::SharedAuthState>();
  if (table) state.auth_store.durable = std::make_shared<storage::TableSessions>(*table);
  output::out_line(state.discord_oauth ? "Discord login: configured"
                               : "Discord login: not configured (set DISCORD_CLIENT_ID/SECRET/REDIRECT_URI)");
  output::out_line(state.session_table
               ? "Sessions: durable (Azure Table Storage)"
               : "Sessions: in memory only, a restart signs everyone out (set TANDOR_TABLE_ACCOUNT/KEY/NAME)");
  state.room_table = std::make_shared<relay::RoomTable>();
  state.social_table = table.has_value();
  if (table) state.social_entities = std::make_shared<friends::TableFriendships>(*table);
  // Held by shared pointer because async handlers take AppState by value: each copy must draw on
  // the same permits. With a separate semaphore per copy the bounds would hold for nobody.
  state.friends_permits = std::make_shared<async::Semaphore>(kFriendsPermits);
  state.presence_permits = std::make_shared<async::Semaphore>(kPresencePermits);
  // A single permit makes this a lock: one holder at a time.
  state.friend_write_lock = std::make_shared<async::Semaphore>(1);
  return state;
}

// Whether a proxy may name its clients; a setting that cannot be read stops start-up, since
// running on without it would lock every client behind the proxy out with one stranger.
Result<TrustedProxies> trusted_proxies() {
  // An unset variable is parsed as empty text, so "not set" and "set to nothing" take the same
  // path.
  auto proxies = TrustedProxies::parse(read_environment(kTrustedProxiesVariable).value_or(""));
  if (!proxies) return proxies;
  output::out_line(proxies->empty()
                       ? "Trusted proxies: none, a client's address is its connection's (set TANDOR_TRUSTED_PROXIES "
                         "behind a proxy)"
                       : "Trusted proxies: " + proxies->describe() + " (their X-Forwarded-For or X-Real-IP names the client)");
  return proxies;
}

// A missing store does not stop start-up, it only changes the line printed. The middle case tells
// an operator that the container was named but the configuration as a whole could not be used,
// which would otherwise look like a feature left off.
std::optional<storage::DiagnosticsStore> report_store() {
  auto store = storage::load_diagnostics_store();
  if (store) {
    output::out_line("Reports: stored in blob container " + store->container);
  } else if (read_environment("TANDOR_DIAGNOSTICS_CONTAINER")) {
    output::out_line("Reports: not stored, every upload fails (TANDOR_DIAGNOSTICS_CONTAINER, TANDOR_TABLE_ACCOUNT or "
                     "TANDOR_TABLE_KEY is not usable)");
  } else {
    output::out_line("Reports: not stored, every upload fails (set TANDOR_DIAGNOSTICS_CONTAINER and "
                     "TANDOR_TABLE_ACCOUNT/KEY)");
  }
  return store;
}

// Start-up lines about the limits themselves, before anything is served.
std::size_t connection_cap(const RelayLimits& limits) {
  if (!relay_limits_problem().empty()) {
    output::err_line("[relay] " + std::string(relay_limits_problem()) + "; the default limits apply");
  }
  // The configured maximum is only what is asked for. The number that comes back sizes the
  // semaphore of connection places, so use this result and not limits.max_connections when
  // counting connections.
  ConnectionCap cap = raise_descriptor_limit(limits.max_connections);
  if (cap.warning) output::err_line(*cap.warning);
  return cap.max_connections;
}

}  // namespace

boost::asio::awaitable<Status> run_relay_server(std::string addr, relay::BlockingRunner run_blocking) {
  auto executor = co_await boost::asio::this_coro::executor;
  AppState state = build_app_state();
  auto reports = report_store();
  auto proxies = trusted_proxies();
  if (!proxies) co_return fail(proxies.error());
  // Still mutable here, because the site verification route, the meter, the avatars and the poller
  // are added below. The state, the reports and the proxies are moved in and must not be used
  // afterwards.
  auto context = std::make_shared<ServerContext>(ServerContext{.router = build_router(std::move(state), std::move(reports)),
                                                                .limits = relay_limits(),
                                                                .trusted_proxies = std::move(*proxies)});
  // The name becomes part of a path and of an HTML answer, so it has to pass the check first. One
  // that does not pass adds no route and start-up goes on.
  if (auto name = read_environment("TANDOR_GOOGLE_SITE_VERIFICATION"); name && is_site_verification_name(*name)) {
    context->router.add_site_verification(*name);
  }
  auto meter = usage::start_usage_meter(async::detail::unstranded(executor), system_clock());
  if (!meter) co_return fail(meter.error());
  context->meter = std::move(*meter);
  relay::AvatarDownloadSettings avatar_settings;
  avatar_settings.origin = relay::cdn_origin_from_environment();
  context->avatars = std::make_shared<relay::AvatarDownloads>(std::move(avatar_settings), std::move(run_blocking));
  // The poller gets the io_context's plain executor, not the one this coroutine runs on, so its
  // wait is not tied to a strand.
  auto poller = SocketPoller::start(relay::io_context_of(executor).get_executor());
  if (!poller) co_return fail(poller.error());
  context->poller = std::move(*poller);

  const RelayLimits limits = context->limits;
  // Lives in this coroutine's frame, as the acceptor does, and so lasts as long as the accept loop
  // awaited at the end.
  async::Semaphore places(connection_cap(limits));

  // Bound after all other preparation, so no client can connect to a relay whose context is half
  // filled, and a failure above never opens the port.
  auto acceptor = co_await bind_listener(addr);
  if (!acceptor) co_return fail(acceptor.error());
  output::out_line("tandor relay listening on " + addr);
  // From here the context is shared as const: connections on different strands read it at the same
  // time, so its members must not be replaced any more. The lambda's copy keeps it alive, and each
  // connection gets one of its own.
  auto start = [context = std::shared_ptr<const ServerContext>(std::move(context))](AcceptedConnection connection) {
    // Copied out first, because the next call moves the connection away and the order in which its
    // arguments are evaluated is not fixed.
    relay::ConnectionStrand strand = connection.strand;
    async::spawn_on_strand(strand, serve_http_connection(std::move(connection), context));
  };
  co_return co_await accept_connections(*acceptor, places, limits, std::move(start));
}

}  // namespace tandor::relay::server
