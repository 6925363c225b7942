"""Reads the GOAL lines of several runs of one benchmark program and prints one
GOAL line per goal, in the order first seen, from the median of its runs: the
measure, the verdict against the target and, where the runs printed one, the
floor beside it. With an even count the higher of the two middle values is
taken, so a goal never passes on an average."""
import sys


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main():
    goals = {}
    for line in sys.stdin:
        fields = line.split()
        if len(fields) < 7 or fields[0] != "GOAL" or fields[4] != "target":
            continue
        name, measured, unit, target = fields[1], float(fields[2]), fields[3], float(fields[5])
        goal = goals.setdefault(name, {"unit": unit, "target": target, "measured": [], "floor": [], "floor_unit": None})
        goal["measured"].append(measured)
        if len(fields) >= 10 and fields[7] == "floor":
            goal["floor"].append(float(fields[8]))
            goal["floor_unit"] = fields[9]
    for name, goal in goals.items():
        measured = median(goal["measured"])
        line = "GOAL %s %.4g %s target %.4g %s" % (name, measured, goal["unit"], goal["target"],
                                                   "PASS" if measured <= goal["target"] else "MISS")
        if goal["floor"]:
            line += " floor %.4g %s" % (median(goal["floor"]), goal["floor_unit"])
        print(line)


main()
