/*
 * SiWx917 application-core register map: the blocks the drivers of this
 * firmware use, their offsets and their bits, and the interrupt lines.
 *
 * Addresses are bus addresses. Drivers reach them with hw_read32/hw_write32
 * (hw.h), as base + offset. Offsets are relative to the block's base unless a
 * name ends in _ADDR or is a function-like *_REG(n) macro of a full address.
 * Both the drivers and the simulated SoC include this header, so every value
 * here is defined exactly once.
 *
 * Plain C, usable from the target build as well.
 */
#ifndef SIWX917_REGS_H
#define SIWX917_REGS_H

#include <stdint.h>

/* ------------------------------------------------------------------------- */
/* Interrupt lines (IRQn = exception number - 16)                             */
/* ------------------------------------------------------------------------- */

enum Siwx917Irqn {
  TIMER0_IRQn = 2,
  TIMER1_IRQn = 3,
  TIMER2_IRQn = 4,
  TIMER3_IRQn = 5,
  CAP_SENSOR_IRQn = 6,
  COMP2_IRQn = 7,
  COMP1_IRQn = 8,
  UDMA1_IRQn = 10,
  ADC_IRQn = 11,
  ULPSS_UART_IRQn = 12,
  I2C2_IRQn = 13,
  I2S1_IRQn = 14,
  IR_DECODER_IRQn = 15,
  SSI2_IRQn = 16,
  FIM_IRQn = 17,
  ULP_EGPIO_PIN_IRQn = 18, /* ULP pin interrupts (all eight slots) */
  ULP_EGPIO_GROUP_IRQn = 19,
  NPSS_TO_MCU_WDT_INTR_IRQn = 20,
  NPSS_TO_MCU_GPIO_INTR_IRQn = 21, /* UULP pin interrupts */
  NPSS_TO_MCU_SYSRTC_INTR_IRQn = 22,
  NPSS_TO_MCU_BOD_INTR_IRQn = 23,
  NPSS_TO_MCU_BUTTON_INTR_IRQn = 24,
  NPSS_TO_MCU_SDC_INTR_IRQn = 25,
  NPSS_TO_MCU_WIRELESS_INTR_IRQn = 26,
  NPSS_MCU_INTR_IRQn = 27,
  MCU_CAL_ALARM_IRQn = 28,
  MCU_CAL_RTC_IRQn = 29,
  GPDMA_IRQn = 31,
  UDMA0_IRQn = 33, /* uDMA0 completion */
  CT_IRQn = 34,
  HIF0_IRQn = 35,
  HIF1_IRQn = 36,
  SIO_IRQn = 37,
  USART0_IRQn = 38,
  UART1_IRQn = 39,
  EGPIO_WAKEUP_IRQn = 41,
  I2C0_IRQn = 42,
  SSISlave_IRQn = 44,
  GSPI0_IRQn = 46,
  SSI0_IRQn = 47,
  MCPWM_IRQn = 48,
  QEI_IRQn = 49,
  EGPIO_GROUP_0_IRQn = 50,
  EGPIO_GROUP_1_IRQn = 51,
  EGPIO_PIN_0_IRQn = 52, /* HP pin interrupt slot k raises 52 + k */
  EGPIO_PIN_1_IRQn = 53,
  EGPIO_PIN_2_IRQn = 54,
  EGPIO_PIN_3_IRQn = 55,
  EGPIO_PIN_4_IRQn = 56,
  EGPIO_PIN_5_IRQn = 57,
  EGPIO_PIN_6_IRQn = 58,
  EGPIO_PIN_7_IRQn = 59,
  QSPI_IRQn = 60,
  I2C1_IRQn = 61,
  MVP_IRQn = 62,
  MVP_WAKEUP_IRQn = 63,
  I2S0_IRQn = 64,
  PLL_CLOCK_IRQn = 69,
  TASS_P2P_IRQn = 74
};

/* ------------------------------------------------------------------------- */
/* M4 clock block: peripheral clock gates, clock selects and status           */
/* ------------------------------------------------------------------------- */

#define M4CLK_BASE 0x46000000u

/* Gate registers 1..3: the set register (write 1 to open) reads back the gate
 * states; the clear register (write 1 to close) reads back the same states. */
#define M4CLK_GATE_SET_REG1 0x00u
#define M4CLK_GATE_CLR_REG1 0x04u
#define M4CLK_GATE_SET_REG2 0x08u
#define M4CLK_GATE_CLR_REG2 0x0Cu
#define M4CLK_GATE_SET_REG3 0x10u
#define M4CLK_GATE_CLR_REG3 0x14u

/* Gates of register 1. */
#define M4CLK_GATE1_USART1_PCLK (1u << 0) /* USART0's bus clock */
#define M4CLK_GATE1_USART1_SCLK (1u << 1) /* USART0's serial clock */
#define M4CLK_GATE1_USART2_PCLK (1u << 2) /* UART1's bus clock */
#define M4CLK_GATE1_USART2_SCLK (1u << 3) /* UART1's serial clock */
#define M4CLK_GATE1_HWRNG_PCLK (1u << 22)
#define M4CLK_GATE1_ULPSS_CLK (1u << 31)
/* Gates of register 2. */
#define M4CLK_GATE2_UDMA_HCLK (1u << 6)
#define M4CLK_GATE2_QSPI_CLK (1u << 11)
#define M4CLK_GATE2_QSPI_HCLK (1u << 12)
#define M4CLK_GATE2_QEI_PCLK (1u << 17)
#define M4CLK_GATE2_MCPWM_PCLK (1u << 18)
/* Gates of register 3. */
#define M4CLK_GATE3_QSPI_CLK_ONEHOT (1u << 13)
#define M4CLK_GATE3_QSPI_M4_SOC_SYNC (1u << 14)
#define M4CLK_GATE3_EGPIO_CLK (1u << 16)

/* QSPI clock configuration. */
#define M4CLK_QSPI_CLK_CONFIG 0x18u
#define M4CLK_QSPI_CLK_SEL_Pos 0u /* 3 bits: 0 ULP reference, 1 interface PLL, 2 modem PLL, 3 SoC PLL */
#define M4CLK_QSPI_CLK_SEL_Msk (7u << 0)
#define M4CLK_QSPI_CLK_DIV_Pos 3u /* 6 bits */
#define M4CLK_QSPI_CLK_DIV_Msk (0x3Fu << 3)
#define M4CLK_QSPI_CLK_SWALLOW (1u << 9)

/* USART clock configuration. */
#define M4CLK_USART_CLK_CONFIG 0x1Cu
#define M4CLK_USART1_CLK_SEL_Pos 0u /* USART0: 3-bit select, 1 = the SoC clock */
#define M4CLK_USART1_CLK_SEL_Msk (7u << 0)
#define M4CLK_USART1_CLK_DIV_Pos 3u /* USART0: 4-bit divider */
#define M4CLK_USART1_CLK_DIV_Msk (0xFu << 3)
#define M4CLK_USART2_CLK_SEL_Pos 7u /* UART1 */
#define M4CLK_USART2_CLK_SEL_Msk (7u << 7)
#define M4CLK_USART2_CLK_DIV_Pos 10u
#define M4CLK_USART2_CLK_DIV_Msk (0xFu << 10)
#define M4CLK_QSPI_ODD_DIV_EN (1u << 28)

/* ULP subsystem clock configuration (the ULP UART clears a field here). */
#define M4CLK_ULPSS_CLK_CONFIG 0x24u
#define M4CLK_ULPSS_CLK_FIELD_Pos 25u /* 6 bits */
#define M4CLK_ULPSS_CLK_FIELD_Msk (0x3Fu << 25)

/* Clock status: read-only. */
#define M4CLK_CLK_STATUS 0x58u
#define M4CLK_STATUS_INTF_PLL_PRESENT (1u << 3)
#define M4CLK_STATUS_I2S_PLL_PRESENT (1u << 4)
#define M4CLK_STATUS_SOC_PLL_PRESENT (1u << 5)
#define M4CLK_STATUS_MODEM_PLL_PRESENT (1u << 6)
#define M4CLK_STATUS_QSPI_CLK_SWITCHED (1u << 9)
#define M4CLK_STATUS_USART1_CLK_SWITCHED (1u << 10) /* USART0 */
#define M4CLK_STATUS_USART2_CLK_SWITCHED (1u << 11) /* UART1 */

/* Core clock control of the simulated board, used by the clock set-up calls of
 * the vendor SDK stand-in (this board has no other way to change the core
 * clock). The core clock register reads the clock the core runs at, in Hz. */
#define M4CLK_CORE_CLK_HZ 0xF00u         /* read-only */
#define M4CLK_CORE_CLK_SRC 0xF04u        /* writing switches the core clock */
#define M4CLK_CORE_CLK_SRC_ULP_REF 0u    /* the ULP reference clock */
#define M4CLK_CORE_CLK_SRC_SOC_PLL 1u    /* the SoC PLL */
#define M4CLK_SOC_PLL_HZ 0xF08u          /* SoC PLL output frequency, Hz */
#define M4CLK_INTF_PLL_HZ 0xF0Cu         /* interface PLL output frequency, Hz */
#define SIWX917_ULP_REF_CLK_HZ 40000000u /* the ULP reference clock */

/* ------------------------------------------------------------------------- */
/* ULP clock register block                                                   */
/* ------------------------------------------------------------------------- */

#define ULPCLK_BASE 0x24041400u
#define ULPCLK_GATE_REG 0x00u /* ULP peripheral gates, read-modify-write */
#define ULPCLK_GATE_UART_PCLK (1u << 9)
#define ULPCLK_GATE_UART_SCLK (1u << 10)
#define ULPCLK_GATE_EGPIO_CLK_EN (1u << 14)
#define ULPCLK_UART_CLK_CONFIG 0x20u /* ULP UART clock select, 4-bit field at bit 1 */
#define ULPCLK_UART_CLK_SEL_Pos 1u
#define ULPCLK_UART_CLK_SEL_Msk (0xFu << 1)
/* ULP-to-HP pad routing: one register per ULP pin, function in bits 0-2. */
#define ULP_GPIO_HP_ROUTE_REG(pin) (0x24041460u + 4u * (uint32_t)(pin))
#define ULP_GPIO_HP_ROUTE_FN_Msk 7u

/* ------------------------------------------------------------------------- */
/* Single registers written during start-up (their effect is the chip's)     */
/* ------------------------------------------------------------------------- */

#define SOC_CLK_SETUP_REG_A_ADDR 0x20280024u /* clock set-up: written 0x00200000 */
#define SOC_CLK_SETUP_REG_B_ADDR 0x46008018u /* clock set-up: written 16 */
#define SOC_CLK_SETUP_REG_C_ADDR 0x46008044u /* clock set-up: bit 4 set */
#define SOC_CLK_SETUP_REG_C_BIT4 (1u << 4)
#define ULP_REF_CLK_REG_ADDR 0x24048120u /* bit 18: 32 kHz crystal oscillator enable */
#define ULP_REF_CLK_XTAL_32K_EN (1u << 18)
#define PAD_SETUP_REG_A_ADDR 0x41300610u        /* early pins: written 0x003FFDFE */
#define PAD_SETUP_REG_B_ADDR 0x41300618u        /* early pins: written 0x00000FCE */
#define UDMA_SETUP_REG_ADDR 0x46008058u         /* uDMA channel start: bit 0 set */
#define UDMA_CHANNEL_SETUP_REG_ADDR 0x4611000Cu /* uDMA channel start: the channel's bit set */

/* ------------------------------------------------------------------------- */
/* uDMA0 (32 channels, primary/alternate descriptor table)                    */
/* ------------------------------------------------------------------------- */

#define UDMA0_BASE 0x44030000u
#define DMA_STATUS 0x00u
#define DMA_CFG 0x04u /* bit 0: controller enable */
#define DMA_CFG_MASTER_ENABLE (1u << 0)
#define CTRL_BASE_PTR 0x08u /* primary table, aligned to 1024 bytes */
#define ALT_CTRL_BASE_PTR 0x0Cu
#define DMA_WAITONREQUEST_STATUS 0x10u
#define CHNL_SW_REQUEST 0x14u
#define CHNL_USEBURST_SET 0x18u
#define CHNL_USEBURST_CLR 0x1Cu
#define CHNL_REQ_MASK_SET 0x20u
#define CHNL_REQ_MASK_CLR 0x24u
#define CHNL_ENABLE_SET 0x28u /* write 1 to enable; reads the enabled channels */
#define CHNL_ENABLE_CLR 0x2Cu /* write 1 to disable */
#define CHNL_PRI_ALT_SET 0x30u
#define CHNL_PRI_ALT_CLR 0x34u /* write 1 to use the primary descriptor */
#define CHNL_PRIORITY_SET 0x38u
#define CHNL_PRIORITY_CLR 0x3Cu
#define ERR_CLR 0x4Cu
#define UDMA_SKIP_DESC_FETCH_REG 0x50u
#define UDMA_DONE_STATUS_REG 0x800u /* bit per channel: transfer done; write 1 to clear */
#define UDMA_CONFIG_CTRL_REG 0x828u

#define UDMA_CHANNELS 32u
#define UDMA_DESC_SIZE 16u /* src_end, dst_end, config, reserved */
#define UDMA_DESC_SRC_END 0x0u
#define UDMA_DESC_DST_END 0x4u
#define UDMA_DESC_CONFIG 0x8u
/* Descriptor configuration word. */
#define UDMA_CFG_CYCLE_CTRL_Pos 0u /* 3 bits: 0 stop, 1 basic ("simple"), 2 auto, ... */
#define UDMA_CFG_CYCLE_CTRL_Msk (7u << 0)
#define UDMA_CFG_CYCLE_STOP 0u
#define UDMA_CFG_CYCLE_BASIC 1u
#define UDMA_CFG_NEXT_BURST (1u << 3)
#define UDMA_CFG_N_MINUS_1_Pos 4u /* 10 bits: item count - 1 */
#define UDMA_CFG_N_MINUS_1_Msk (0x3FFu << 4)
#define UDMA_CFG_R_POWER_Pos 14u
#define UDMA_CFG_SRC_SIZE_Pos 24u /* 0 byte, 1 half-word, 2 word */
#define UDMA_CFG_SRC_INC_Pos 26u  /* 0 byte, 1 half-word, 2 word, 3 no increment */
#define UDMA_CFG_DST_SIZE_Pos 28u
#define UDMA_CFG_DST_INC_Pos 30u
#define UDMA_INC_NONE 3u
/* Peripheral channels (the UARTs' DMA request lines). */
#define UDMA_CH_USART0_RX 24u
#define UDMA_CH_USART0_TX 25u
#define UDMA_CH_UART1_RX 26u
#define UDMA_CH_UART1_TX 27u

/* ------------------------------------------------------------------------- */
/* UARTs (USART0, UART1, ULP UART): 16-byte FIFOs, fractional divisor          */
/* ------------------------------------------------------------------------- */

#define USART0_BASE 0x44000000u
#define UART1_BASE 0x45020000u
#define ULP_UART_BASE 0x24041800u
#define UART_FIFO_DEPTH 16u

#define UART_RBR 0x00u /* read, LCR.DLAB = 0: receive buffer */
#define UART_THR 0x00u /* write, LCR.DLAB = 0: transmit holding */
#define UART_DLL 0x00u /* LCR.DLAB = 1: divisor latch, low byte */
#define UART_IER 0x04u /* LCR.DLAB = 0 */
#define UART_DLH 0x04u /* LCR.DLAB = 1: divisor latch, high byte */
#define UART_IIR 0x08u /* read */
#define UART_FCR 0x08u /* write */
#define UART_LCR 0x0Cu
#define UART_MCR 0x10u
#define UART_LSR 0x14u
#define UART_MSR 0x18u
#define UART_SCR 0x1Cu
#define UART_USR 0x7Cu
#define UART_TFL 0x80u /* transmit FIFO level */
#define UART_RFL 0x84u /* receive FIFO level */
#define UART_SRR 0x88u
#define UART_SRTS 0x8Cu
#define UART_SBCR 0x90u
#define UART_SDMAM 0x94u
#define UART_SFE 0x98u /* shadow FIFO enable */
#define UART_SRT 0x9Cu
#define UART_STET 0xA0u
#define UART_HTX 0xA4u   /* halt transmission */
#define UART_DMASA 0xA8u /* DMA software acknowledge: cancels pending DMA requests */
#define UART_DLF 0xC0u   /* fractional divisor, 6 bits (sixty-fourths) */

#define UART_IER_ERBFI (1u << 0) /* received data available */
#define UART_IER_ETBEI (1u << 1) /* transmit holding register empty */
#define UART_IER_ELSI (1u << 2)  /* receiver line status */
#define UART_IER_EDSSI (1u << 3) /* modem status */
#define UART_IER_PTIME (1u << 7)

#define UART_IIR_ID_Msk 0x0Fu
#define UART_IIR_MODEM_STATUS 0x0u
#define UART_IIR_NONE 0x1u
#define UART_IIR_THR_EMPTY 0x2u
#define UART_IIR_RX_DATA 0x4u
#define UART_IIR_RX_LINE_STATUS 0x6u
#define UART_IIR_BUSY_DETECT 0x7u
#define UART_IIR_CHAR_TIMEOUT 0xCu
#define UART_IIR_FIFOS_ENABLED (3u << 6)

#define UART_FCR_FIFOE (1u << 0)
#define UART_FCR_RFIFOR (1u << 1) /* reset the receive FIFO */
#define UART_FCR_XFIFOR (1u << 2) /* reset the transmit FIFO */
#define UART_FCR_DMAM (1u << 3)   /* DMA mode 1 */
#define UART_FCR_TET_Pos 4u
#define UART_FCR_RT_Pos 6u

#define UART_LCR_DLS_Msk 3u /* data bits - 5 */
#define UART_LCR_8N1 3u
#define UART_LCR_STOP (1u << 2)
#define UART_LCR_PEN (1u << 3)
#define UART_LCR_EPS (1u << 4)
#define UART_LCR_BC (1u << 6)
#define UART_LCR_DLAB (1u << 7)

#define UART_MCR_DTR (1u << 0)
#define UART_MCR_RTS (1u << 1)
#define UART_MCR_LOOPBACK (1u << 4)
#define UART_MCR_AFCE (1u << 5)                              /* automatic flow control */
#define UART_MCR_AUTO_RTS_CTS (UART_MCR_AFCE | UART_MCR_RTS) /* 0x22 */

#define UART_LSR_DR (1u << 0)
#define UART_LSR_OE (1u << 1)
#define UART_LSR_PE (1u << 2)
#define UART_LSR_FE (1u << 3)
#define UART_LSR_BI (1u << 4)
#define UART_LSR_THRE (1u << 5)
#define UART_LSR_TEMT (1u << 6)
#define UART_LSR_RFE (1u << 7)

#define UART_MSR_DCTS (1u << 0)
#define UART_MSR_CTS (1u << 4)

#define UART_USR_BUSY (1u << 0)
#define UART_USR_TFNF (1u << 1) /* transmit FIFO not full */
#define UART_USR_TFE (1u << 2)  /* transmit FIFO empty */
#define UART_USR_RFNE (1u << 3) /* receive FIFO not empty */
#define UART_USR_RFF (1u << 4)  /* receive FIFO full */

#define UART_SRR_UR (1u << 0)  /* reset the whole UART */
#define UART_SRR_RFR (1u << 1) /* reset the receive FIFO */
#define UART_SRR_XFR (1u << 2) /* reset the transmit FIFO */

/* ------------------------------------------------------------------------- */
/* GPIO: EGPIO blocks (HP and ULP), pads, UULP pins                           */
/* ------------------------------------------------------------------------- */

#define EGPIO_HP_BASE 0x46130000u
#define EGPIO_ULP_BASE 0x2404C000u
#define EGPIO_PIN_COUNT 80u
#define EGPIO_PIN_CONFIG(pin) (16u * (uint32_t)(pin)) /* per pin: config, bit load, word load */
#define GPIO_CONFIG_REG 0x0u
#define BIT_LOAD_REG 0x4u /* reads the pin level; written: the output value */
#define WORD_LOAD_REG 0x8u
#define GPIO_CONFIG_DIRECTION (1u << 0) /* 1 = input */
#define GPIO_CONFIG_MODE_Pos 2u         /* alternate function 0..15 */
#define GPIO_CONFIG_MODE_Msk (0xFu << 2)
#define EGPIO_INTR_COUNT 8u
#define EGPIO_INTR(k) (0x1200u + 8u * (uint32_t)(k))
#define GPIO_INTR_CTRL 0x0u
#define GPIO_INTR_STATUS 0x4u
#define GPIO_INTR_CTRL_LEVEL_HIGH_ENABLE (1u << 0)
#define GPIO_INTR_CTRL_LEVEL_LOW_ENABLE (1u << 1)
#define GPIO_INTR_CTRL_RISE_EDGE_ENABLE (1u << 2)
#define GPIO_INTR_CTRL_FALL_EDGE_ENABLE (1u << 3)
#define GPIO_INTR_CTRL_PIN_NUMBER_Pos 8u /* 4 bits: pin number & 15 */
#define GPIO_INTR_CTRL_PIN_NUMBER_Msk (0xFu << 8)
#define GPIO_INTR_CTRL_PORT_NUMBER_Pos 12u /* 2 bits: pin number >> 4 */
#define GPIO_INTR_CTRL_PORT_NUMBER_Msk (3u << 12)
#define GPIO_INTR_STATUS_INTERRUPT_STATUS (1u << 0) /* write 1 to clear */
#define GPIO_INTR_STATUS_RISE_EDGE_STATUS (1u << 1) /* write 1 to clear */
#define GPIO_INTR_STATUS_FALL_EDGE_STATUS (1u << 2) /* write 1 to clear */
#define GPIO_INTR_STATUS_MASK_SET (1u << 3)         /* write 1: mask the slot (its state after reset) */
#define GPIO_INTR_STATUS_MASK_CLEAR (1u << 4)       /* write 1: unmask the slot */

/* HP pads: one register per pin. */
#define HP_PAD_REG(pin) (0x46004000u + 4u * (uint32_t)(pin))
#define PAD_LOW_BITS_Msk 3u /* cleared on configuration */
#define PAD_REN (1u << 4)   /* receiver enable */
#define PAD_SPEED (1u << 5)
#define PAD_PULL_Pos 6u /* 0 none, 1 up, 2 down */
#define PAD_PULL_Msk (3u << 6)
#define PAD_PULL_NONE 0u
#define PAD_PULL_UP 1u
#define PAD_PULL_DOWN 2u
/* ULP pads: speed, pull and the low bits are shared by groups of pins: pins
 * 0-3 at bits 0-7 of REG0, pins 4-7 at bits 8-15 of REG0, pins 8 and above at
 * bits 0-7 of REG1 (each group laid out as an HP pad's low byte). */
#define ULP_PAD_CONFIG_REG0 0x2404A000u
#define ULP_PAD_CONFIG_REG1 0x2404A004u
#define ULP_PAD_REN_REG 0x2404A008u /* receiver enable, bit per ULP pin */
#define ULP_PAD_GROUP_REG(pin) ((pin) < 8u ? ULP_PAD_CONFIG_REG0 : ULP_PAD_CONFIG_REG1)
#define ULP_PAD_GROUP_SHIFT(pin) ((pin) >= 4u && (pin) < 8u ? 8u : 0u)

/* UULP (always-on) pins 0..4. */
#define UULP_PIN_COUNT 5u
#define UULP_PIN_CONFIG_REG(pin) (0x2404861Cu + 4u * (uint32_t)(pin))
#define UULP_PIN_CONFIG_FN_Msk 7u
#define UULP_PIN_CONFIG_ENABLE (1u << 3)         /* set on configuration */
#define UULP_PIN_CONFIG_OUTPUT_DISABLE (1u << 4) /* 1 = input */
#define UULP_PIN_CONFIG_OUTPUT_VALUE (1u << 5)
#define UULP_INTR_ENABLE_REG 0x12080004u /* bit pin + 1 */
#define UULP_INTR_CLEAR_REG 0x12080008u  /* write 1 to clear a status bit */
#define UULP_INTR_STATUS_REG 0x1208000Cu /* bit pin + 1 (pin 4: bit 5) */
#define UULP_EDGE_SELECT_REG 0x12080010u /* bit pin: rising edge; bit pin + 8: falling edge */
#define UULP_LEVEL_REG 0x12080014u       /* bit pin: the pin's level */
#define UULP_INTR_BIT(pin) (1u << ((uint32_t)(pin) + 1u))

/* ------------------------------------------------------------------------- */
/* Quadrature encoder interface                                               */
/* ------------------------------------------------------------------------- */

#define QEI_BASE 0x47060000u
#define QEI_STATUS_REG 0x00u       /* bit 3: last count was forward */
#define QEI_CTRL_REG_SET 0x04u     /* write 1 to set control bits; reads the control bits */
#define QEI_CTRL_REG_RESET 0x08u   /* write 1 to clear control bits; reads the control bits */
#define START_VELOCITY_CNTR 0x800u /* control bit: velocity computation runs */
#define QEI_CNTLR_INIT_REG 0x0Cu
#define QEI_ENCODING_MODE_Pos 0u /* 2 bits */
#define QEI_ENCODING_MODE_Msk (3u << 0)
#define QEI_INDEX_CNT_REG 0x10u
#define QEI_POSITION_CNT_REG 0x18u     /* 16-bit position counter; writable */
#define QEI_POSITION_MAX_CNT_REG 0x1Cu /* the counter wraps above this value (0xFFFF after reset) */
#define QEI_INTR_STS_REG 0x28u         /* read-only interrupt status */
#define QEI_INTR_ACK_REG 0x2Cu         /* write 1 to clear a status bit */
#define QEI_INTR_MASK_REG 0x30u        /* write 1 to mask; reads the mask */
#define QEI_INTR_UNMASK_REG 0x34u      /* write 1 to unmask; reads the mask */
#define QEI_INTR_UNMASK_REg QEI_INTR_UNMASK_REG
#define QEI_CLK_FREQ_REG 0x38u
#define QEI_DELTA_TIME_REG 0x3Cu     /* velocity computation period, microseconds */
#define QEI_VELOCITY_REG 0x40u       /* velocity threshold: counts per period */
#define QEI_VELOCITY_VALUE_REG 0x44u /* read-only: counts of the last period */
#define QEI_POSITION_MATCH_REG 0x48u
/* Interrupt bits (status, mask, unmask, acknowledge). */
#define QEI_INTR_POS_CNT_RESET 0x01u /* position counter wrapped (reset) */
#define QEI_INTR_INDEX_CNT_MATCH 0x02u
#define QEI_INTR_POS_CNT_ERROR 0x04u
#define QEI_INTR_VELOCITY_LESS 0x08u      /* a period ended with fewer counts than the threshold */
#define QEI_INTR_POS_CNT_MATCH 0x10u      /* the counter reached the match value */
#define QEI_INTR_VELOCITY_COMP_OVER 0x20u /* a period ended with counts at or above the threshold */

/* ------------------------------------------------------------------------- */
/* Motor-control PWM (channels 0..3)                                          */
/* ------------------------------------------------------------------------- */

#define MCPWM_BASE 0x47070000u
#define MCPWM_CHANNELS 4u
/* Per-channel registers. */
#define PWM_TIME_PRD_WR_REG(ch) (0x100u + 0x20u * (uint32_t)(ch))      /* period, 16 bits */
#define PWM_TIME_PRD_CNTR_WR_REG(ch) (0x104u + 0x20u * (uint32_t)(ch)) /* counter start value */
#define PWM_TIME_PRD_PARAM_REG(ch) (0x108u + 0x20u * (uint32_t)(ch))   /* see PWM_PARAM_* */
#define PWM_TIME_PRD_CTRL_REG(ch) (0x10Cu + 0x20u * (uint32_t)(ch))
#define PWM_TIME_PRD_CNTR_RST_FRM_REG (1u << 0) /* in PWM_TIME_PRD_CTRL_REG: hold the counter in reset */
#define PWM_DUTYCYCLE_REG_WR_VALUE(ch) (0x118u + 0x20u * (uint32_t)(ch)) /* duty, 16 bits */
#define PWM_PARAM_POSTSCALE_Pos 0u                                       /* 4 bits */
#define PWM_PARAM_PRESCALE_Pos 4u                                        /* 3 bits */
#define PWM_PARAM_BASE_TIMER_MODE_Pos 8u                                 /* 3 bits: 0 free running */
/* Common registers. */
#define PWM_TIME_PRD_COMMON_REG 0x200u
#define PWM_TIME_PRD_USE_0TH_TIMER_ONLY (1u << 0) /* every channel runs on channel 0's time base */
#define PWM_DUTYCYCLE_CTRL_SET_REG 0x204u         /* write 1 to set; reads the duty control bits */
#define PWM_DUTYCYCLE_CTRL_RESET_REG 0x208u       /* write 1 to clear */
#define PWM_OP_POLARITY_REG 0x20Cu                /* bit 0: low-side outputs, bit 1: high-side outputs */
#define PWM_OUTPUT_MODE_REG 0x210u                /* bit ch: 1 complementary, 0 independent */
#define PWM_CHNL_RUN_SET_REG 0x214u               /* write 1 to start a channel's timer; reads the running timers */
#define PWM_CHNL_RUN_CLR_REG 0x218u               /* write 1 to stop */

/* ------------------------------------------------------------------------- */
/* Hardware random number generator                                           */
/* ------------------------------------------------------------------------- */

#define HWRNG_BASE 0x45090000u
#define HWRNG_CTRL_REG 0x00u
#define HWRNG_RNG_ST (1u << 0) /* generator running */
#define HWRNG_RAND_NUM_REG 0x04u

/* ------------------------------------------------------------------------- */
/* Memory-mapped flash: the boot record                                       */
/* ------------------------------------------------------------------------- */

#define MBR_FLASH_ADDR 0x081F0000u
#define MBR_SIZE 496u

#endif /* SIWX917_REGS_H */
