// Product values of the BLE peripheral that the protocol leaves open, chosen
// once here.
#pragma once

#include <stdint.h>

// Bluetooth company identifier in the advertised manufacturer data: 0xFFFF,
// the value reserved for products without an assigned identifier.
constexpr unsigned BLE_PRODUCT_COMPANY_ID = 0xFFFFu;
// The 16-bit service UUID the device advertises: Device Information.
constexpr unsigned BLE_PRODUCT_ADVERTISED_SERVICE_UUID = 0x180Au;
// The Device Events service 8E6A0001-5C1F-4B2E-9D3A-0F1E2D3C4B5A and its
// characteristic "Event Flags" 8E6A0002-5C1F-4B2E-9D3A-0F1E2D3C4B5A, first
// byte of the text form first.
#define BLE_PRODUCT_DEVICE_EVENTS_UUID \
  { 0x8E, 0x6A, 0x00, 0x01, 0x5C, 0x1F, 0x4B, 0x2E, 0x9D, 0x3A, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A }
#define BLE_PRODUCT_EVENT_FLAGS_UUID \
  { 0x8E, 0x6A, 0x00, 0x02, 0x5C, 0x1F, 0x4B, 0x2E, 0x9D, 0x3A, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A }
// The name advertised until the main processor sets one.
#define BLE_PRODUCT_DEFAULT_NAME "WENDO Bar"
