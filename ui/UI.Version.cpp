#include "UI.Version.h"
