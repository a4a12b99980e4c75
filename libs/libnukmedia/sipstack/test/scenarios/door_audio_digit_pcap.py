#!/usr/bin/env python3
"""Writes the door station's recorded audio followed by a digit as one RTP stream.

sipp plays each pcap on a thread of its own and keeps the packets' RTP headers, so two
recordings played one after the other come from two sources; on a busy machine the first
may still play when the second starts, and the receiver sees two sources take turns. A door
station sends its digits inside its audio stream: here the digit's packets get the audio's
SSRC, addresses and ports and carry on its sequence numbers and timestamps, DIGIT_AT
seconds after the start.
"""
import struct
import sys

DIGIT_AT = 7.5          # seconds after the first audio packet
CLOCK = 8000            # the audio's RTP clock
RTP_OFFSET = 14 + 20 + 8  # Ethernet, IPv4, UDP headers of these recordings


def read(path):
    data = open(path, 'rb').read()
    header, records, offset = data[:24], [], 24
    while offset + 16 <= len(data):
        sec, usec, incl, orig = struct.unpack('<IIII', data[offset:offset + 16])
        records.append([sec + usec / 1e6, bytearray(data[offset + 16:offset + 16 + incl]), orig])
        offset += 16 + incl
    return header, records


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('>%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xffff) + (total >> 16)
    return ~total & 0xffff


def udp_checksum(packet):
    """Sets the UDP checksum again."""
    ip, udp = packet[14:34], packet[34:]
    length = struct.unpack('>H', udp[4:6])[0]
    packet[40:42] = b'\0\0'
    data = bytes(ip[12:20]) + struct.pack('>BBH', 0, 17, length) + bytes(packet[34:34 + length])
    packet[40:42] = struct.pack('>H', checksum(data) or 0xffff)


def main(audio_path, digit_path, out_path):
    header, audio = read(audio_path)
    _, digit = read(digit_path)
    first = audio[0]
    last_rtp = audio[-1][1][RTP_OFFSET:]
    ssrc = last_rtp[8:12]
    last_seq = struct.unpack('>H', last_rtp[2:4])[0]
    first_ts = struct.unpack('>I', first[1][RTP_OFFSET + 4:RTP_OFFSET + 8])[0]
    digit_ts = (first_ts + int(DIGIT_AT * CLOCK)) & 0xffffffff
    digit_start = digit[0][0]
    digit_first_seq = struct.unpack('>H', digit[0][1][RTP_OFFSET + 2:RTP_OFFSET + 4])[0]
    headers = bytes(first[1][:RTP_OFFSET])
    for record in digit:
        # The audio's addresses and ports: sipp sends each packet to its media port plus the
        # packet's distance from the recording's lowest port.
        rtp = bytes(record[1][RTP_OFFSET:])
        packet = bytearray(headers + rtp)
        packet[16:18] = struct.pack('>H', 20 + 8 + len(rtp))
        packet[24:26] = b'\0\0'
        packet[24:26] = struct.pack('>H', checksum(bytes(packet[14:34])))
        packet[38:40] = struct.pack('>H', 8 + len(rtp))
        record[1] = packet
        record[2] = len(packet)
        seq = struct.unpack('>H', packet[RTP_OFFSET + 2:RTP_OFFSET + 4])[0]
        new_seq = (last_seq + 1 + ((seq - digit_first_seq) & 0xffff)) & 0xffff
        packet[RTP_OFFSET + 2:RTP_OFFSET + 4] = struct.pack('>H', new_seq)
        packet[RTP_OFFSET + 4:RTP_OFFSET + 8] = struct.pack('>I', digit_ts)
        packet[RTP_OFFSET + 8:RTP_OFFSET + 12] = ssrc
        udp_checksum(packet)
        record[0] = first[0] + DIGIT_AT + (record[0] - digit_start)
    with open(out_path, 'wb') as out:
        out.write(header)
        for when, packet, orig in audio + digit:
            sec = int(when)
            usec = int(round((when - sec) * 1e6))
            if usec >= 1000000:
                sec, usec = sec + 1, usec - 1000000
            out.write(struct.pack('<IIII', sec, usec, len(packet), orig))
            out.write(packet)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit('usage: door_audio_digit_pcap.py AUDIO.pcap DIGIT.pcap OUT.pcap')
    main(*sys.argv[1:])
