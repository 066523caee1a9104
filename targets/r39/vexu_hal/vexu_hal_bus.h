// Peripheral clock gates: one value per gate of the M4 clock block's three
// gate registers and the ULP clock register.
//
// Every open is paired with one close: opening an open gate or closing a
// closed one is a contract violation and crashes.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  // gate register 1
  VexuHalBusUSART1_PCLK = 0,
  VexuHalBusUSART1_SCLK = 1,
  VexuHalBusUSART2_PCLK = 2,
  VexuHalBusUSART2_SCLK = 3,
  VexuHalBusQSPI_2_CLK = 4,
  VexuHalBusQSPI_2_HCLK = 5,
  VexuHalBusQSPI_2_M4_SOC_SYNC = 6,
  VexuHalBusQSPI_2_CLK_ONEHOT = 7,
  VexuHalBusCT_CLK = 8,
  VexuHalBusCT_PCLK = 9,
  VexuHalBusICACHE_CLK = 10,
  VexuHalBusICACHE_CLK_2X = 11,
  VexuHalBusRPDMA_HCLK = 12,
  VexuHalBusSOC_PLL_SPI_CLK = 13,
  VexuHalBusIID_CLK = 14,
  VexuHalBusSDIO_SYS_HCLK = 15,
  VexuHalBusCRC_CLK_M4 = 16,
  VexuHalBusM4SS_UM_CLK_STATIC_EN = 17,
  VexuHalBusETH_HCLK = 18,
  VexuHalBusHWRNG_PCLK = 19,
  VexuHalBusGNSS_MEM_CLK = 20,
  VexuHalBusCCI_PCLK = 21,
  VexuHalBusCCI_HCLK = 22,
  VexuHalBusCCI_CLK = 23,
  VexuHalBusMASK_HOST_CLK_WAIT_FIX = 24,
  VexuHalBusMASK31_HOST_CLK_CNT = 25,
  VexuHalBusSD_MEM_INTF_CLK = 26,
  VexuHalBusMASK_HOST_CLK_AVAILABLE_FIX = 27,
  VexuHalBusULPSS_CLK = 28,
  // gate register 2
  VexuHalBusGEN_SPI_MST1_HCLK = 29,
  VexuHalBusCAN1_PCLK = 30,
  VexuHalBusCAN1_CLK = 31,
  VexuHalBusUDMA_HCLK = 32,
  VexuHalBusI2C_BUS_CLK = 33,
  VexuHalBusI2C_2_BUS_CLK = 34,
  VexuHalBusSSI_SLV_PCLK = 35,
  VexuHalBusSSI_SLV_SCLK = 36,
  VexuHalBusQSPI_CLK = 37,
  VexuHalBusQSPI_HCLK = 38,
  VexuHalBusI2SM_SCLK = 39,
  VexuHalBusI2SM_INTF_SCLK = 40,
  VexuHalBusI2SM_PCLK = 41,
  VexuHalBusQEI_PCLK = 42,
  VexuHalBusMCPWM_PCLK = 43,
  VexuHalBusSGPIO_PCLK = 44,
  VexuHalBusEGPIO_PCLK = 45,
  VexuHalBusARM_CLK = 46,
  VexuHalBusSSI_MST_PCLK = 47,
  VexuHalBusSSI_MST_SCLK = 48,
  VexuHalBusMEM2_CLK = 49,
  VexuHalBusMEM_CLK_ULP = 50,
  VexuHalBusROM_CLK = 51,
  VexuHalBusPLL_INTF_CLK = 52,
  VexuHalBusSEMAPHORE_CLK = 53,
  VexuHalBusTOT_CLK = 54,
  VexuHalBusRMII_SOFT_RESET = 55,
  // gate register 3
  VexuHalBusBUS_CLK = 56,
  VexuHalBusM4_CORE_CLK = 57,
  VexuHalBusCM_BUS_CLK = 58,
  VexuHalBusMISC_CONFIG_PCLK = 59,
  VexuHalBusEFUSE_CLK = 60,
  VexuHalBusICM_CLK = 61,
  VexuHalBusMEM1_CLK = 62,
  VexuHalBusMEM3_CLK = 63,
  VexuHalBusUSB_PHY_CLK_IN = 64,
  VexuHalBusQSPI_CLK_ONEHOT = 65,
  VexuHalBusQSPI_M4_SOC_SYNC = 66,
  VexuHalBusEGPIO_CLK = 67,
  VexuHalBusI2C_CLK = 68,
  VexuHalBusI2C_2_CLK = 69,
  VexuHalBusEFUSE_PCLK = 70,
  VexuHalBusSGPIO_CLK = 71,
  VexuHalBusTASS_M4SS_64K_SWITCH_CLK = 72,
  VexuHalBusTASS_M4SS_128K_SWITCH_CLK = 73,
  VexuHalBusTASS_M4SS_SDIO_SWITCH_CLK = 74,
  VexuHalBusTASS_M4SS_USB_SWITCH_CLK = 75,
  VexuHalBusROM_MISC_STATIC = 76,
  VexuHalBusM4_SOC_CLK_FOR_OTHER = 77,
  VexuHalBusICACHE = 78,
  // ULP clock register
  VexuHalBusUlpTOUCH_SENSOR_PCLK = 79,
  VexuHalBusUlpFIM_AHB_CLK = 80,
  VexuHalBusUlpULPSS_TASS_QUASI_SYNC = 81,
  VexuHalBusUlpULPSS_M4SS_SLV_SEL = 82,
  VexuHalBusUlpAUX_SOC_EXT_TRIG_2_SEL = 83,
  VexuHalBusUlpAUX_SOC_EXT_TRIG_1_SEL = 84,
  VexuHalBusUlpAUX_ULP_EXT_TRIG_2_SEL = 85,
  VexuHalBusUlpAUX_ULP_EXT_TRIG_1_SEL = 86,
  VexuHalBusUlpTIMER_PCLK_EN = 87,
  VexuHalBusUlpEGPIO_PCLK_EN = 88,
  VexuHalBusUlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP = 89,
  VexuHalBusUlpCLK_ULP_MEMORIES = 90,
  VexuHalBusUlpVAD_CLK_EN = 91,
  VexuHalBusUlpFIM_CLK_EN = 92,
  VexuHalBusUlpREG_ACCESS_SPI_CLK_EN = 93,
  VexuHalBusUlpEGPIO_CLK_EN = 94,
  VexuHalBusUlpCLK_TIMER = 95,
  VexuHalBusUlpVAD_PCLK = 96,
  VexuHalBusUlpFIM_PCLK = 97,
  VexuHalBusUlpSCLK_UART = 98,
  VexuHalBusUlpPCLK_UART = 99,
  VexuHalBusUlpSCLK_SSI_MASTER = 100,
  VexuHalBusUlpPCLK_SSI_MASTER = 101,
  VexuHalBusUlpCLK_I2S = 102,
  VexuHalBusUlpPCLK_I2C = 103,
  VexuHalBusUlpIR_PCLK_EN = 104,
  VexuHalBusUlpPCM_FSYNC_START = 105,
  VexuHalBusUlpPCM = 106,
  VexuHalBusMAX = 107,
} VexuHalBus;

// Does nothing on this target.
void vexu_hal_bus_init_early(void);
// Opens one gate; crashes when `bus` is out of range or the gate is open.
void vexu_hal_bus_enable(VexuHalBus bus);
// Closes one gate; crashes when `bus` is out of range or the gate is closed.
void vexu_hal_bus_disable(VexuHalBus bus);

VEXU_EXTERN_C_END
