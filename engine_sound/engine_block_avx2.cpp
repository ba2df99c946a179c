// SPDX-License-Identifier: MIT
// The block form's stretch kernels for processors with AVX2 (eight lanes),
// chosen at run time; this file alone is compiled with -mavx2.
#include "engine_block_kernels.h"

const EngineBlockKernels engine_block_avx2 = {stretch_render<8>};
