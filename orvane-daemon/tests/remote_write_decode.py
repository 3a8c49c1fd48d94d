"""Reads a remote-write request body as a receiver would, with Debian's
snappy and protobuf modules (the message types are built here from the
protocol's schema, not from the daemon's code), and prints its series as
JSON: [{"labels": [[name, value], ...], "samples": [[value, ts_ms], ...]}].

Usage: remote_write_decode.py FILE"""

import json
import math
import sys

import snappy
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

F = descriptor_pb2.FieldDescriptorProto


def schema():
    f = descriptor_pb2.FileDescriptorProto(name="remote.proto", package="prometheus", syntax="proto3")

    def message(name, fields):
        m = f.message_type.add(name=name)
        for number, (fname, ftype, label, tname) in enumerate(fields, 1):
            fd = m.field.add(name=fname, number=number, type=ftype, label=label)
            if tname:
                fd.type_name = ".prometheus." + tname

    message("Label", [("name", F.TYPE_STRING, F.LABEL_OPTIONAL, None),
                      ("value", F.TYPE_STRING, F.LABEL_OPTIONAL, None)])
    message("Sample", [("value", F.TYPE_DOUBLE, F.LABEL_OPTIONAL, None),
                       ("timestamp", F.TYPE_INT64, F.LABEL_OPTIONAL, None)])
    message("TimeSeries", [("labels", F.TYPE_MESSAGE, F.LABEL_REPEATED, "Label"),
                           ("samples", F.TYPE_MESSAGE, F.LABEL_REPEATED, "Sample")])
    message("WriteRequest", [("timeseries", F.TYPE_MESSAGE, F.LABEL_REPEATED, "TimeSeries")])
    pool = descriptor_pool.DescriptorPool()
    pool.Add(f)
    desc = pool.FindMessageTypeByName("prometheus.WriteRequest")
    if hasattr(message_factory, "GetMessageClass"):
        return message_factory.GetMessageClass(desc)
    return message_factory.MessageFactory(pool).GetPrototype(desc)


def main():
    with open(sys.argv[1], "rb") as fh:
        raw = snappy.uncompress(fh.read())
    req = schema()()
    req.ParseFromString(raw)
    out = []
    for ts in req.timeseries:
        out.append({"labels": [[l.name, l.value] for l in ts.labels],
                    "samples": [[s.value if math.isfinite(s.value) else str(s.value), s.timestamp]
                                for s in ts.samples]})
    json.dump(out, sys.stdout)


main()
