#include "i18n.h"

#include <gtest/gtest.h>
