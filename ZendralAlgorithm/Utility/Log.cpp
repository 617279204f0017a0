#include "Utility/Log.h"

#include <iostream>

namespace ZendralAlgorithm {

namespace {

void writeLine(const char* colour, const char* label, const char* reset, const std::string& tail)
{
    std::cout << colour << label << reset << tail << std::endl;
}

}  // namespace

std::string formatErrorLocation(const std::string& message, const char* sourceFile, int line)
{
    std::string text = message;
    text += " in ";
    text += sourceFile ? sourceFile : "";
    text += " at line ";
    text += std::to_string(line);
    return text;
}

void logError(std::string message, const char* sourceFile, int line)
{
    writeLine("\033[1;31m", "Error: ", "\033[0m", formatErrorLocation(message, sourceFile, line));
}

void logWarning(std::string message, const char* sourceFile, int line)
{
    writeLine("\033[1;34m", "Warning: ", "\033[m", formatErrorLocation(message, sourceFile, line));
}

void logInfo(std::string message, const char* sourceFile, int line)
{
    writeLine("\033[1;32m", "Info: ", "\033[m", formatErrorLocation(message, sourceFile, line));
}

}  // namespace ZendralAlgorithm
