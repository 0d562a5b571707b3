/*
 * Expands to twelve ParameterInfo rows with ids first to first+11, no parameter type and a default
 * of 0. Each name and display text is the literal with "1" to "12" appended. For example,
 * RUX_PHRASE_SLOT_ROWS(5, "Phrase", "Phrase ") gives ids 5 to 16, named "Phrase1" to "Phrase12"
 * and shown as "Phrase 1" to "Phrase 12".
 */
#pragma once
// The twelve data-slot rows (phrase files, phrase names) of the players' parameter tables.

#include "framework/ParameterInfo.h"

// prefix and display must be string literals, because they are joined by adjacent-literal
// concatenation. The expansion has no trailing comma.
#define RUX_PHRASE_SLOT_ROWS(first, prefix, display)                                                       \
    {first + 0, prefix "1", 0, 0.0f, display "1", nullptr, "", 0, nullptr},                                \
        {first + 1, prefix "2", 0, 0.0f, display "2", nullptr, "", 0, nullptr},                            \
        {first + 2, prefix "3", 0, 0.0f, display "3", nullptr, "", 0, nullptr},                            \
        {first + 3, prefix "4", 0, 0.0f, display "4", nullptr, "", 0, nullptr},                            \
        {first + 4, prefix "5", 0, 0.0f, display "5", nullptr, "", 0, nullptr},                            \
        {first + 5, prefix "6", 0, 0.0f, display "6", nullptr, "", 0, nullptr},                            \
        {first + 6, prefix "7", 0, 0.0f, display "7", nullptr, "", 0, nullptr},                            \
        {first + 7, prefix "8", 0, 0.0f, display "8", nullptr, "", 0, nullptr},                            \
        {first + 8, prefix "9", 0, 0.0f, display "9", nullptr, "", 0, nullptr},                            \
        {first + 9, prefix "10", 0, 0.0f, display "10", nullptr, "", 0, nullptr},                          \
        {first + 10, prefix "11", 0, 0.0f, display "11", nullptr, "", 0, nullptr},                         \
        {first + 11, prefix "12", 0, 0.0f, display "12", nullptr, "", 0, nullptr}
