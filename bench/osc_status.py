#!/usr/bin/env python3
"""Asks a running `norvane live` for /status over OSC and prints
"blocks N xruns N peak F unsent N" (standard library only).

Usage: bench/osc_status.py PORT
"""
import socket
import struct
import sys


def pad(data):
    return data + b"\0" * (4 - len(data) % 4)


def read_string(packet, at):
    end = packet.index(b"\0", at)
    return packet[at:end].decode(), (end + 4) & ~3


def main():
    port = int(sys.argv[1])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2.0)
        s.sendto(pad(b"/status") + pad(b","), ("127.0.0.1", port))
        packet = s.recv(65536)
    address, at = read_string(packet, 0)
    types, at = read_string(packet, at)
    if address != "/status/reply" or types != ",hhfh":
        sys.exit(f"unexpected reply {address} {types}")
    blocks, xruns = struct.unpack(">qq", packet[at:at + 16])
    (peak,) = struct.unpack(">f", packet[at + 16:at + 20])
    (unsent,) = struct.unpack(">q", packet[at + 20:at + 28])
    print(f"blocks {blocks} xruns {xruns} peak {peak:.4f} unsent {unsent}")


if __name__ == "__main__":
    main()
