/*
 * Basic types shared by the application-core calls of the SDK: the boolean
 * and error-code types of the peripheral and clock calls.
 *
 * rsi_error_t is a plain integer so that each group of calls can define the
 * error codes it returns next to its own declarations; the common ones are
 * here.
 */
#ifndef WISECONNECT_TYPES_H
#define WISECONNECT_TYPES_H

#include <stdint.h>

typedef uint32_t boolean_t; /* 0 false, anything else true */
typedef int32_t rsi_error_t;

#define RSI_OK ((rsi_error_t)0)
#define INVALID_PARAMETERS ((rsi_error_t)1)           /* a NULL block or an argument out of range */
#define ERROR_CLOCK_NOT_ENABLED ((rsi_error_t)0x1701) /* the selected clock source is not running */

#endif /* WISECONNECT_TYPES_H */
