#pragma once
// The plug-in information that hosts are told, read from the configuration
// file's Info/RTAS element.

#include <cstdint>

struct PluginInfoRecord {
    int32_t productId;            // four-character code
    int32_t vendorId;             // four-character code
    int32_t productVersion;       // version of the patch data
    int32_t categories;           // bit mask
    int32_t inputStemFormat;
    int32_t outputStemFormat;
    int32_t sidechainStemFormat;
    int32_t numMidiChannels;
    char infoText[128];           // zero-terminated
    char productNames[64];        // zero-terminated UTF-8, names separated by line feeds
    char vendorNames[64];         // zero-terminated UTF-8
    char auxOutputNames[1024];    // zero-terminated UTF-8, bus names separated by '\'
    int32_t features;             // bit mask

    // The values used when the configuration says nothing.
    void setDefaults();
};
