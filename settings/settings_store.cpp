#include "settings/settings_store.h"

namespace ombrant {

SettingsRecord Settings;

} // namespace ombrant
