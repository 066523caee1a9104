# The launcher's tables, in the order the firmware starts and lists them (see
# cmake/dravik.cmake): the services, each a thread of its own; the start-up
# hooks, run one after the other before the services start; the built-in
# shell commands of the system command registry.

# Services.
dravik_service(APP cli_intercom_srv NAME "CliIntercomSrv" APPID cli_intercom STACK 2048 LIBRARY cli_intercom)
# The receive watchdog runs above the receive thread it guards ("IntercomRxSrv",
# High): a receive callback that holds the CPU cannot keep it from firing.
dravik_service(APP intercom_watchdog_srv NAME "IntercomWatchdogSrv" APPID intercom_watchdog STACK 1024
               PRIORITY VexuThreadPriorityHighest LIBRARY intercom)
dravik_service(APP intercom_srv NAME "IntercomSrv" APPID intercom STACK 2048 LIBRARY intercom)
dravik_service(APP input_srv NAME "InputSrv" APPID input STACK 1280 LIBRARY input)
dravik_service(APP tls_crypto_srv NAME "TlsCryptoSrv" APPID tls_crypto STACK 1280 LIBRARY tls_crypto)
dravik_service(APP wifi_srv NAME "WifiSrv" APPID wifi STACK 4096 LIBRARY wifi)
dravik_service(APP status_lights_srv NAME "StatusLightsSrv" APPID status_lights STACK 1024 LIBRARY status_lights)
dravik_service(APP ble_srv NAME "BleSrv" APPID ble STACK 4096 LIBRARY ble)
dravik_service(APP matter_srv NAME "MatterSrv" APPID matter STACK 8192 LIBRARY matter_service)

# Start-up hooks.
dravik_startup_hook(CALLBACK cli_on_system_start STACK 1024 LIBRARY cli_si917)
dravik_startup_hook(CALLBACK startup_dfu_hook_on_system_start STACK 1024 LIBRARY startup_dfu_hook)
dravik_startup_hook(CALLBACK network_on_system_start STACK 1024 LIBRARY network)
dravik_startup_hook(CALLBACK crypto_backup_server_init STACK 1024 LIBRARY crypto_backup)
dravik_startup_hook(CALLBACK nvm_on_system_start STACK 2048 LIBRARY nvm)
dravik_startup_hook(CALLBACK sl_info_on_system_start STACK 1536 LIBRARY sl_info)

# Built-in shell commands.
dravik_cli_command(CALLBACK crash_cli_command NAME "crash" STACK 2048 LIBRARY crash)
dravik_cli_command(CALLBACK ble_test_command NAME "ble_test" STACK 2048 LIBRARY ble_test)
dravik_cli_command(CALLBACK ble_usart_echo_command NAME "ble_usart_echo" STACK 2048 LIBRARY ble_usart_echo)
dravik_cli_command(CALLBACK cli_command_echo NAME "echo" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK cli_command_free_blocks NAME "free_blocks" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK ble_ibeacon_command NAME "ble_ibeacon" STACK 2048 LIBRARY ble_ibeacon)
dravik_cli_command(CALLBACK ble_per_test_command NAME "ble_per_test" STACK 2048 LIBRARY ble_per_test)
dravik_cli_command(CALLBACK nvm_test_command NAME "nvm_test" STACK 2048 LIBRARY nvm_test)
dravik_cli_command(CALLBACK cli_command_top NAME "top" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK crypto_test_command NAME "crypto_test" STACK 4096 LIBRARY crypto_test)
dravik_cli_command(CALLBACK wifi_calibration_command NAME "wifi_calibration" STACK 2048 LIBRARY wifi_calibration)
dravik_cli_command(CALLBACK wifi_cli_test_command NAME "wifi_cli_test" STACK 2048 LIBRARY wifi_cli_test)
dravik_cli_command(CALLBACK wifi_rf_test_command NAME "wifi_rf_test" STACK 2048 LIBRARY wifi_rf_test)
dravik_cli_command(CALLBACK cli_command_uptime NAME "uptime" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK cli_command_free NAME "free" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK cli_command_log NAME "log" STACK 2048 LIBRARY cli_commands_common)
dravik_cli_command(CALLBACK crypto_command NAME "crypto" STACK 5120 LIBRARY crypto_command)
