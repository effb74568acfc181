#include "platform/screen/SuspendWatch.h"

#include <gio/gio.h>

namespace platform {

struct SuspendWatch::Bus {
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  std::uint32_t requests = 0;

  ~Bus() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) {
      // A private connection: closing it ends its traffic; the process goes on.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (context) {
      // Callbacks that were queued but never run go with the context.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_unref(context);
    }
  }

  // PrepareForSleep(true) is the announcement; PrepareForSleep(false) comes
  // on resume.
  static void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    if (sleeping) ++static_cast<Bus*>(self)->requests;
  }
};

namespace {

std::string TakeMessage(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

SuspendWatch::SuspendWatch(const std::string& address) {
  GError* error = nullptr;
  gchar* busAddress = address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                                      : g_strdup(address.c_str());
  if (busAddress == nullptr) {
    problem_ = TakeMessage(error);
    return;
  }
  // A connection of our own rather than GIO's shared one: its signals go to
  // our context only, and closing it touches no other user of the bus.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      busAddress,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(busAddress);
  if (connection == nullptr) {
    problem_ = TakeMessage(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  auto bus = std::make_unique<Bus>();
  bus->connection = connection;
  bus->context = g_main_context_new();
  // The signal's callbacks run in the context that is the thread's default
  // when subscribing: ours, so they run only inside TakeRequests.
  g_main_context_push_thread_default(bus->context);
  bus->subscription = g_dbus_connection_signal_subscribe(connection, kLoginManager, kManagerInterface, kSignal,
                                                         kManagerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &Bus::OnPrepareForSleep, bus.get(), nullptr);
  g_main_context_pop_thread_default(bus->context);
  bus_ = std::move(bus);
}

SuspendWatch::~SuspendWatch() = default;

bool SuspendWatch::Connected() const { return bus_ != nullptr; }

std::uint32_t SuspendWatch::TakeRequests() {
  if (!bus_) return 0;
  while (g_main_context_iteration(bus_->context, FALSE)) {
  }
  const std::uint32_t requests = bus_->requests;
  bus_->requests = 0;
  return requests;
}

}  // namespace platform
