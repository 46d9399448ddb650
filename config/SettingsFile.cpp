#include "config/SettingsFile.h"
