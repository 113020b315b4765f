# Demultiplexing: one quillsplit job per lane and read file, or per chunk of one; then each
# sample's parts joined in the order of the reads, and, on request, its lanes.

wildcard_constraints:
    lane="[1-8]",
    read="[1-9]",
    part="whole|p[0-9]+",


localrules:
    sheet,


rule sheet:
    input:
        config["sample_sheet"],
    output:
        f"{RESULTS}/sheets/L00{{lane}}_R{{read}}.txt",
    log:
        f"{RESULTS}/logs/sheet/L00{{lane}}_R{{read}}.log",
    params:
        options=" ".join(sheet_options()),
    shell:
        "{QUILLSPLIT_SHEET:q} {params.options} -L {wildcards.lane} -r {wildcards.read} {input:q}"
        " > {output:q} 2> {log:q}"


checkpoint chunks:
    input:
        lambda w: FILES[(int(w.lane), int(w.read))],
    output:
        temp(directory(f"{WORK}/L00{{lane}}_R{{read}}/chunks")),
    log:
        f"{RESULTS}/logs/chunks/L00{{lane}}_R{{read}}.log",
    params:
        reads=CHUNK_READS,
    resources:
        mem_mb=1000,
        runtime=240,
    shell:
        "bash {SCRIPTS:q}/chunk.sh {output:q} {params.reads} {input:q} 2> {log:q}"


def demultiplex_data(w):
    if w.part == "whole":
        return FILES[(int(w.lane), int(w.read))]
    return checkpoints.chunks.get(lane=w.lane, read=w.read).output[0]


def demultiplex_files(w):
    if w.part == "whole":
        return quoted(FILES[(int(w.lane), int(w.read))])
    return shlex.quote(f"{WORK}/L00{w.lane}_R{w.read}/chunks/{w.part}.fastq")


rule demultiplex:
    input:
        sheet=f"{RESULTS}/sheets/L00{{lane}}_R{{read}}.txt",
        data=demultiplex_data,
    output:
        temp(directory(f"{WORK}/L00{{lane}}_R{{read}}/{{part}}")),
    log:
        f"{RESULTS}/logs/demultiplex/L00{{lane}}_R{{read}}_{{part}}.log",
    params:
        options=" ".join(quillsplit_options()),
        data=demultiplex_files,
    resources:
        mem_mb=2000,
        runtime=720,
    shell:
        "bash {SCRIPTS:q}/demultiplex.sh {output:q} {QUILLSPLIT:q} {input.sheet:q}"
        " {params.options} -- {params.data} 2> {log:q}"


def join_commands(pairs):
    """Shell commands that join each destination from its parts: [(destination, [part, ...])]"""
    join = shlex.quote(os.path.join(SCRIPTS, "join.sh"))
    return " && ".join(f"bash {join} {shlex.quote(dest)} {quoted(parts)}" for dest, parts in pairs)


def collect_pairs(lane, read, parts):
    pairs = []
    for stem in STEMS[lane]:
        name = os.path.basename(lane_file(stem, lane, read))
        pairs.append((lane_file(stem, lane, read), [f"{p}/{name}" for p in parts]))
    pairs.append((undetermined_file(lane, read), [f"{p}/Undetermined.fastq.gz" for p in parts]))
    return pairs


# One rule per lane and read file: its outputs are that lane's samples, which differ by lane
for lane, read in LANE_READS:

    rule:
        name:
            f"collect_L00{lane}_R{read}"
        input:
            lambda w, lane=lane, read=read: part_dirs(lane, read),
        output:
            [temp(lane_file(s, lane, read)) if MERGE_LANES else lane_file(s, lane, read)
             for s in STEMS[lane]],
            undetermined_file(lane, read),
        log:
            f"{RESULTS}/logs/collect/L00{lane}_R{read}.log",
        params:
            commands=lambda w, input, lane=lane, read=read: join_commands(
                collect_pairs(lane, read, list(input))),
        shell:
            "({params.commands}) 2> {log:q}"


if MERGE_LANES:
    for read in READS:

        rule:
            name:
                f"merge_lanes_R{read}"
            input:
                [lane_file(s, lane, read) for lane in LANES for s in STEMS[lane]],
            output:
                [merged_file(s, read) for s in ALL_STEMS],
            log:
                f"{RESULTS}/logs/merge_lanes/R{read}.log",
            params:
                commands=join_commands([
                    (merged_file(s, read),
                     [lane_file(s, lane, read) for lane in LANES if s in STEMS[lane]])
                    for s in ALL_STEMS]),
            shell:
                "({params.commands}) 2> {log:q}"
