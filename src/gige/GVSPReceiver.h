// The stream receiver of a GigE device, as the device sees it: it is made
// for the camera's stream source when a stream opens, opened with the
// payload bytes per packet, given the frame bucket's producer, and started
// and stopped with capture. The socket-based receiver implements it.
#pragma once

#include <cstdint>

#include "ZellComponent/Address.h"

class CFrameBucketProducer;

class CGVSPReceiver {
 public:
  virtual ~CGVSPReceiver() = default;

  // Image bytes per stream packet (packet size - 36).
  virtual int Open(int payloadSize) = 0;
  virtual int Close() = 0;
  virtual int OpenStream(CFrameBucketProducer* producer) = 0;
  virtual int CloseStream() = 0;
  virtual int StartCapture() = 0;
  virtual void StopCapture() = 0;

  // The local port the camera sends the stream to (0 until the socket is open).
  virtual uint16_t GetGvspLocalPort() const = 0;
};
