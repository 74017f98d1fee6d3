#include "tray/src/client/app_model.hpp"

#include "common/environment.hpp"
#include "common/paths.hpp"
#include "tray/src/client/update_handoff.hpp"

namespace tandor::tray {

AppModelStart app_model_start_from_environment(bool has_client) {
  AppModelStart start;
  start.has_client = has_client;
  if (auto temp = paths::private_temp_dir()) start.temp_dir = *temp;
  start.server_variable = env_text("TANDOR_SERVER");
  start.default_relay = TANDOR_DEFAULT_RELAY;
  return start;
}

std::shared_ptr<Tandor> build_app_model(const Clock& clock, const AppModelStart& start) {
  // Old hand-off copies first, before anything of this run could make a new one.
  if (start.temp_dir) remove_update_handoffs(*start.temp_dir);
  auto model = std::make_shared<Tandor>(clock);
  model->has_client = start.has_client;
  // An empty TANDOR_SERVER is taken as it is: the user asked for it.
  model->relay_url = start.server_variable ? *start.server_variable : start.default_relay;
  model->screen = Screen::SignIn;
  model->rendered_screen = Screen::Home;
  return model;
}

}  // namespace tandor::tray
