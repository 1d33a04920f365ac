#!/usr/bin/env python3
"""Sends the RTP packets of a file muxora wrote (each packet after its 16-bit
big-endian length, RFC 4571; the 40-byte header record first) to a UDP port,
one packet per datagram, at the pace of the video time stamps (90 kHz).

  rtp_replay.py FILE HOST PORT [--drop N] [--swap N] [--seconds S]

--drop N leaves out every Nth video packet, --swap N sends every Nth packet
after the one behind it; --seconds S stops after S seconds of video. Prints
"sent V video frames, A audio packets, dropped D packets of F frames".
"""
import socket
import struct
import sys
import time


def packets(path):
    data = open(path, "rb").read()
    at = 0
    while at + 2 <= len(data):
        (length,) = struct.unpack(">H", data[at:at + 2])
        packet = data[at + 2:at + 2 + length]
        at += 2 + length
        if len(packet) == length and length >= 12 and packet[0] >> 6 == 2:
            yield packet  # the header record is no RTP packet


def main(argv):
    path, host, port = argv[1], argv[2], int(argv[3])
    options = dict(zip(argv[4::2], argv[5::2]))
    drop = int(options.get("--drop", 0))
    swap = int(options.get("--swap", 0))
    seconds = float(options.get("--seconds", 0))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start_wall = None
    first_stamp = None
    frames, broken = set(), set()
    audio = dropped = 0
    held = None
    for n, packet in enumerate(packets(path), 1):
        payload_type = packet[1] & 0x7F
        stamp = struct.unpack(">I", packet[4:8])[0]
        video = payload_type in (96, 112)
        if video:
            if first_stamp is None:
                first_stamp, start_wall = stamp, time.monotonic()
            due = ((stamp - first_stamp) & 0xFFFFFFFF) / 90000.0
            if seconds and due >= seconds:
                break
            delay = start_wall + due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if payload_type == 96:
                frames.add(stamp)
            if drop and n % drop == 0:
                dropped += 1
                broken.add(stamp)
                continue
        else:
            audio += 1
        if swap and n % swap == 0 and held is None:
            held = packet
            continue
        sock.sendto(packet, (host, port))
        if held is not None:
            sock.sendto(held, (host, port))
            held = None
    if held is not None:
        sock.sendto(held, (host, port))
    print("sent %d video frames, %d audio packets, dropped %d packets of %d frames"
          % (len(frames), audio, dropped, len(broken)))


if __name__ == "__main__":
    main(sys.argv)
