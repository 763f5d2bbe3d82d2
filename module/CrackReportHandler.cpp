/*
 * Accepts a protocol message and does nothing with it.
 */
#include "CrackReportHandler.h"

void CCrackReportHandler::handler(const std::string& strMessage) {}
