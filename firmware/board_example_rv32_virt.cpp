// SPDX-License-Identifier: MIT
// Example board file for a RISC-V microcontroller (written against qemu's
// virt board; an ESP32-C3 project does the same with its own drivers): the
// bytes from the radio or a UART go into worker_sound_receive, and 512-sample
// blocks from worker_sound_render go to the sound output at 12000 samples
// per second. Built with the firmware, not run: a real board replaces the
// two device functions below with its own UART and I2S/DAC drivers.
#include <stddef.h>
#include <stdint.h>

#include "worker_sound.h"

namespace {

// The virt board's NS16550 UART: receive buffer at +0, line status at +5
// (bit 0: a byte is waiting).
volatile uint8_t* const UART = reinterpret_cast<volatile uint8_t*>(0x10000000u);

// Moves the bytes the UART holds into `bytes` (at most `room`); returns how
// many. On an ESP32-C3 this is the ESP-NOW receive callback's queue.
size_t uart_read(uint8_t* bytes, size_t room) {
  size_t n = 0;
  while (n < room && (UART[5] & 1) != 0) bytes[n++] = UART[0];
  return n;
}

// Hands a block to the sound output and returns when the output can take the
// next one: on a real board, the I2S driver's blocking write of 512 frames
// (or a DMA half-buffer interrupt), 12000 per second, mono, signed 16-bit.
void output_write_block(const int16_t* block, size_t count) {
  (void)block;
  (void)count;
}

WorkerSound worker;  // static: about 0.8 KiB of RAM, no heap

}  // namespace

int main(void) {
  worker_sound_init(&worker);
  int16_t block[512];
  uint8_t received[64];
  for (;;) {
    // Commands arrive every 20 ms; a block lasts 42.7 ms, so a UART FIFO of
    // 16 bytes needs draining more often than once a block: read it from
    // its interrupt into a queue and empty the queue here.
    worker_sound_receive(&worker, received, uart_read(received, sizeof received));
    worker_sound_render(&worker, block, 512);
    output_write_block(block, 512);
  }
}
