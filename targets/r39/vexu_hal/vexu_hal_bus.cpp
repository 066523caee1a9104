// Peripheral clock gates.

#include "vexu_hal/vexu_hal_bus.h"

#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"

namespace {

// Each gate's bit in its register; the register follows from the value's range.
constexpr uint32_t vexu_hal_bus[VexuHalBusMAX] = {
    // gate register 1
    1u << 0,   // USART1_PCLK
    1u << 1,   // USART1_SCLK
    1u << 2,   // USART2_PCLK
    1u << 3,   // USART2_SCLK
    1u << 4,   // QSPI_2_CLK
    1u << 5,   // QSPI_2_HCLK
    1u << 6,   // QSPI_2_M4_SOC_SYNC
    1u << 7,   // QSPI_2_CLK_ONEHOT
    1u << 9,   // CT_CLK
    1u << 10,  // CT_PCLK
    1u << 11,  // ICACHE_CLK
    1u << 12,  // ICACHE_CLK_2X
    1u << 13,  // RPDMA_HCLK
    1u << 14,  // SOC_PLL_SPI_CLK
    1u << 16,  // IID_CLK
    1u << 17,  // SDIO_SYS_HCLK
    1u << 18,  // CRC_CLK_M4
    1u << 19,  // M4SS_UM_CLK_STATIC_EN
    1u << 21,  // ETH_HCLK
    1u << 22,  // HWRNG_PCLK
    1u << 23,  // GNSS_MEM_CLK
    1u << 24,  // CCI_PCLK
    1u << 25,  // CCI_HCLK
    1u << 26,  // CCI_CLK
    1u << 27,  // MASK_HOST_CLK_WAIT_FIX
    1u << 28,  // MASK31_HOST_CLK_CNT
    1u << 29,  // SD_MEM_INTF_CLK
    1u << 30,  // MASK_HOST_CLK_AVAILABLE_FIX
    1u << 31,  // ULPSS_CLK
    // gate register 2
    1u << 0,   // GEN_SPI_MST1_HCLK
    1u << 2,   // CAN1_PCLK
    1u << 3,   // CAN1_CLK
    1u << 6,   // UDMA_HCLK
    1u << 7,   // I2C_BUS_CLK
    1u << 8,   // I2C_2_BUS_CLK
    1u << 9,   // SSI_SLV_PCLK
    1u << 10,  // SSI_SLV_SCLK
    1u << 11,  // QSPI_CLK
    1u << 12,  // QSPI_HCLK
    1u << 13,  // I2SM_SCLK
    1u << 14,  // I2SM_INTF_SCLK
    1u << 15,  // I2SM_PCLK
    1u << 17,  // QEI_PCLK
    1u << 18,  // MCPWM_PCLK
    1u << 20,  // SGPIO_PCLK
    1u << 21,  // EGPIO_PCLK
    1u << 22,  // ARM_CLK
    1u << 23,  // SSI_MST_PCLK
    1u << 24,  // SSI_MST_SCLK
    1u << 25,  // MEM2_CLK
    1u << 26,  // MEM_CLK_ULP
    1u << 27,  // ROM_CLK
    1u << 28,  // PLL_INTF_CLK
    1u << 29,  // SEMAPHORE_CLK
    1u << 30,  // TOT_CLK
    1u << 31,  // RMII_SOFT_RESET
    // gate register 3
    1u << 0,   // BUS_CLK
    1u << 1,   // M4_CORE_CLK
    1u << 2,   // CM_BUS_CLK
    1u << 4,   // MISC_CONFIG_PCLK
    1u << 5,   // EFUSE_CLK
    1u << 6,   // ICM_CLK
    1u << 7,   // MEM1_CLK
    1u << 8,   // MEM3_CLK
    1u << 12,  // USB_PHY_CLK_IN
    1u << 13,  // QSPI_CLK_ONEHOT
    1u << 14,  // QSPI_M4_SOC_SYNC
    1u << 16,  // EGPIO_CLK
    1u << 17,  // I2C_CLK
    1u << 18,  // I2C_2_CLK
    1u << 19,  // EFUSE_PCLK
    1u << 20,  // SGPIO_CLK
    1u << 21,  // TASS_M4SS_64K_SWITCH_CLK
    1u << 22,  // TASS_M4SS_128K_SWITCH_CLK
    1u << 23,  // TASS_M4SS_SDIO_SWITCH_CLK
    1u << 24,  // TASS_M4SS_USB_SWITCH_CLK
    1u << 25,  // ROM_MISC_STATIC
    1u << 26,  // M4_SOC_CLK_FOR_OTHER
    1u << 27,  // ICACHE
    // ULP clock register
    1u << 31,  // UlpTOUCH_SENSOR_PCLK
    1u << 30,  // UlpFIM_AHB_CLK
    1u << 27,  // UlpULPSS_TASS_QUASI_SYNC
    1u << 26,  // UlpULPSS_M4SS_SLV_SEL
    1u << 25,  // UlpAUX_SOC_EXT_TRIG_2_SEL
    1u << 24,  // UlpAUX_SOC_EXT_TRIG_1_SEL
    1u << 23,  // UlpAUX_ULP_EXT_TRIG_2_SEL
    1u << 22,  // UlpAUX_ULP_EXT_TRIG_1_SEL
    1u << 21,  // UlpTIMER_PCLK_EN
    1u << 20,  // UlpEGPIO_PCLK_EN
    1u << 19,  // UlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP
    1u << 18,  // UlpCLK_ULP_MEMORIES
    1u << 17,  // UlpVAD_CLK_EN
    1u << 16,  // UlpFIM_CLK_EN
    1u << 15,  // UlpREG_ACCESS_SPI_CLK_EN
    1u << 14,  // UlpEGPIO_CLK_EN
    1u << 13,  // UlpCLK_TIMER
    1u << 12,  // UlpVAD_PCLK
    1u << 11,  // UlpFIM_PCLK
    1u << 10,  // UlpSCLK_UART
    1u << 9,   // UlpPCLK_UART
    1u << 8,   // UlpSCLK_SSI_MASTER
    1u << 7,   // UlpPCLK_SSI_MASTER
    1u << 6,   // UlpCLK_I2S
    1u << 5,   // UlpPCLK_I2C
    1u << 4,   // UlpIR_PCLK_EN
    1u << 1,   // UlpPCM_FSYNC_START
    1u << 0,   // UlpPCM
};

constexpr uint8_t kFirstReg2 = VexuHalBusGEN_SPI_MST1_HCLK;
constexpr uint8_t kFirstReg3 = VexuHalBusBUS_CLK;
constexpr uint8_t kFirstUlp = VexuHalBusUlpTOUCH_SENSOR_PCLK;
static_assert(kFirstReg2 == 29 && kFirstReg3 == 56 && kFirstUlp == 79, "gate register ranges");

// Gate registers 1-3 of the M4 clock block: a set register that reads back
// the gate states, and a clear register. The ULP clock register is plain
// read-modify-write.
struct GateRegister {
  uint32_t state;  // read-back address
  uint32_t set;
  uint32_t clear;  // 0: clear by read-modify-write of `state`
};

GateRegister gate_register(VexuHalBus bus) {
  if (bus < kFirstReg2) {
    return {M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_BASE + M4CLK_GATE_SET_REG1, M4CLK_BASE + M4CLK_GATE_CLR_REG1};
  }
  if (bus < kFirstReg3) {
    return {M4CLK_BASE + M4CLK_GATE_SET_REG2, M4CLK_BASE + M4CLK_GATE_SET_REG2, M4CLK_BASE + M4CLK_GATE_CLR_REG2};
  }
  if (bus < kFirstUlp) {
    return {M4CLK_BASE + M4CLK_GATE_SET_REG3, M4CLK_BASE + M4CLK_GATE_SET_REG3, M4CLK_BASE + M4CLK_GATE_CLR_REG3};
  }
  return {ULPCLK_BASE + ULPCLK_GATE_REG, 0, 0};
}

void set_gate(VexuHalBus bus, bool open) {
  vexu_check(bus < VexuHalBusMAX);
  const uint32_t mask = vexu_hal_bus[bus];
  if (mask == 0) {
    return;
  }
  const GateRegister reg = gate_register(bus);
  VexuCriticalSection critical;
  const bool is_open = (hw_read32(reg.state) & mask) != 0;
  vexu_check(is_open != open);
  if (reg.set != 0) {
    hw_write32(open ? reg.set : reg.clear, mask);
  } else if (open) {
    hw_set_bits32(reg.state, mask);
  } else {
    hw_clear_bits32(reg.state, mask);
  }
}

}  // namespace

extern "C" {

void vexu_hal_bus_init_early(void) {}

void vexu_hal_bus_enable(VexuHalBus bus) { set_gate(bus, true); }

void vexu_hal_bus_disable(VexuHalBus bus) { set_gate(bus, false); }

}  // extern "C"
