// SPDX-License-Identifier: MIT
// Example board file for a Cortex-M microcontroller (written against the
// nRF51 UART of qemu's micro:bit board): the bytes from the radio or a UART
// go into worker_sound_receive, and 512-sample blocks from
// worker_sound_render go to the sound output at 12000 samples per second.
// Built with the firmware, not run: a real board replaces the two device
// functions below with its own UART and I2S/DAC (or PWM) drivers.
#include <stddef.h>
#include <stdint.h>

#include "worker_sound.h"

namespace {

// nRF51 UART: RXDRDY event and the received byte.
volatile uint32_t* const UART_EVENTS_RXDRDY = reinterpret_cast<volatile uint32_t*>(0x40002108u);
volatile uint32_t* const UART_RXD = reinterpret_cast<volatile uint32_t*>(0x40002518u);

// Moves the bytes the UART holds into `bytes` (at most `room`); returns how
// many.
size_t uart_read(uint8_t* bytes, size_t room) {
  size_t n = 0;
  while (n < room && *UART_EVENTS_RXDRDY != 0) {
    *UART_EVENTS_RXDRDY = 0;
    bytes[n++] = static_cast<uint8_t>(*UART_RXD);
  }
  return n;
}

// Hands a block to the sound output and returns when the output can take the
// next one: on a real board, a DMA-driven I2S or DAC (or a PWM pin with an
// RC filter), 12000 per second, mono, signed 16-bit.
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
    worker_sound_receive(&worker, received, uart_read(received, sizeof received));
    worker_sound_render(&worker, block, 512);
    output_write_block(block, 512);
  }
}
