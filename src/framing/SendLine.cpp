/*
 * Turns text into a frame and sends it, but only while connected.
 */
#include "framing/SendLine.h"

#include "framing/Framing.h"
#include "net/Connection.h"

void SendLine(std::string_view text, TConnection* connection) {
  if (connection == nullptr || !connection->Connected())
    return;
  connection->Send(MakeFrame(FrameLine(text)));
}
