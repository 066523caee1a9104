// The five GATT services the device offers and their characteristics.
#include "ble/ble_product_config.h"
#include "ble/service/ble_service.h"

namespace {

// The one-letter names keep the table rows short and combine with a bitwise or: R | N is 0x02 |
// 0x10, so 0x12.
constexpr uint8_t R = BLE_CHAR_PROPERTY_READ;
constexpr uint8_t W = BLE_CHAR_PROPERTY_WRITE;
constexpr uint8_t N = BLE_CHAR_PROPERTY_NOTIFY;
constexpr uint8_t I = BLE_CHAR_PROPERTY_INDICATE;

// The union does not record which member is set, so a row using this must give a uuid_size of 2.
constexpr Char_UUID_t u16(uint16_t v) {
  Char_UUID_t u = {};
  u.uuid16 = v;
  return u;
}

// A 128-bit UUID on the Nordic UART base 6E40xxxx-B5A3-F393-E0A9-E50E24DCCA9E.
constexpr Char_UUID_t nordic(uint8_t low) {
  // Only the fourth byte varies: nordic(0x03) is 6E400003 followed by the fixed rest.
  return {.uuid128 = {0x6E, 0x40, 0x00, low, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};
}

// A 16-bit UUID on the Bluetooth base 0000xxxx-0000-1000-8000-00805F9B34FB.
constexpr Char_UUID_t base(uint16_t v) {
  // The high byte goes first, as in the text form: 0xFFE1 becomes 00 00 FF E1. The result is a
  // full 16-byte UUID, so its rows carry size 16 although the argument is 16 bits wide.
  return {.uuid128 = {0x00, 0x00, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0x00, 0x00, 0x10, 0x00, 0x80,
                      0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// The leading number of a row is the index used in values packs and the slot in the service's
// chars array. Within a table the numbers must be unique and run from 0 to the count less one,
// otherwise ble_service_alloc asserts or leaves a slot unset.
const BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, u16(0x2A25), 2, R, 0, 0, "Serial Number"},
    {1, u16(0x2A27), 2, R, 0, 0, "Hardware Revision"},
    {2, u16(0x2A26), 2, R, 0, 0, "Software Revision"},
};

const BleCharacteristicDescriptor kBatteryChars[] = {
    {0, u16(0x2A19), 2, R | N, 1, 0, "Battery Level"},
    {1, u16(0x2BED), 2, R | N, 3, 0, "Battery Status"},
};

// Uart Tx is indicated, so the phone acknowledges each value; HM10 Tx below is notified, which has
// no such acknowledgement.
const BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, nordic(0x02), 16, W, 237, 0, "Uart Rx"},
    {1, nordic(0x03), 16, R | I, 237, 0, "Uart Tx"},
    {2, nordic(0x04), 16, R | W, 4, 0, "Uart Cnt"},
};

const BleCharacteristicDescriptor kHm10UartChars[] = {
    {0, base(0xFFE2), 16, R | W, 100, 0, "HM10 Rx"},
    {1, base(0xFFE1), 16, R | N, 100, 0, "HM10 Tx"},
};

const BleCharacteristicDescriptor kDeviceEventsChars[] = {
    {0, {.uuid128 = BLE_PRODUCT_EVENT_FLAGS_UUID}, 16, R | I, 4, 0, "Event Flags"},
};

// The number after the service index is char_count and must match the rows of the table:
// ble_service_alloc reads that many descriptors, and one too many would run past the array.
const BleServiceDescriptor kDeviceInfo = {u16(0x180A),
                                          2,
                                          BleServiceIndexDeviceInfo,
                                          3,
                                          BleServiceInitMethodRemote,
                                          kDeviceInfoChars,
                                          "Device Information",
                                          nullptr,
                                          nullptr};
const BleServiceDescriptor kBattery = {
    u16(0x180F), 2,      BleServiceIndexBattery, 2, BleServiceInitMethodLocal, kBatteryChars, "Battery Service",
    nullptr,     nullptr};
const BleServiceDescriptor kNordicUart = {
    nordic(0x01), 16,     BleServiceIndexNordicUart, 3, BleServiceInitMethodRemote, kNordicUartChars, "Nordic UART",
    nullptr,      nullptr};
const BleServiceDescriptor kHm10Uart = {
    base(0xFFE0), 16,     BleServiceIndexHm10Uart, 2, BleServiceInitMethodRemote, kHm10UartChars, "HM10 UART",
    nullptr,      nullptr};
const BleServiceDescriptor kDeviceEvents = {{.uuid128 = BLE_PRODUCT_DEVICE_EVENTS_UUID},
                                            16,
                                            BleServiceIndexDeviceEvents,
                                            1,
                                            BleServiceInitMethodRemote,
                                            kDeviceEventsChars,
                                            "Device Events",
                                            nullptr,
                                            nullptr};

}  // namespace

// The descriptors above are local to this file and are reached from outside through this array.
extern "C" const BleServiceDescriptor* const service_config[BleServiceIndexCount] = {
    &kDeviceInfo, &kBattery, &kNordicUart, &kHm10Uart, &kDeviceEvents};
