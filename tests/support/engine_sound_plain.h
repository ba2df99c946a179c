// SPDX-License-Identifier: MIT
// A literal implementation of engine_generate_sample: every call walks all 32
// voices and reads every sample as XOR, sign conversion and division. It is the
// yardstick for the real synthesiser, which must match it bit for bit while
// doing far less work. It shares the record, the setters and the banks.
#pragma once

#include "engine_sound.h"

float plain_engine_generate_sample(EngineSound* engine, float dt);
