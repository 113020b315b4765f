# Reports: each part's report merged per lane and read file, R2 checked against R1, then the
# views of each lane and, when the lanes share their samples, of the whole run.

localrules:
    lane_read_report,
    lane_report,
    run_report,


rule lane_read_report:
    input:
        lambda w: part_dirs(int(w.lane), int(w.read)),
    output:
        f"{RESULTS}/reports/L00{{lane}}/R{{read}}.txt",
    log:
        f"{RESULTS}/logs/reports/L00{{lane}}_R{{read}}.log",
    params:
        reports=lambda w, input: quoted([f"{d}/report.txt" for d in input]),
    shell:
        "bash {SCRIPTS:q}/mergeReports.sh {QUILLSPLIT_REPORT:q} {output:q} {params.reports}"
        " 2> {log:q}"


def report_views(folder):
    return {
        "report": f"{folder}/report.txt",
        "explanation": f"{folder}/explanation.txt",
        "json": f"{folder}/report.json",
        "html": f"{folder}/report.html",
        "multiqc": directory(f"{folder}/multiqc"),
    }


rule lane_report:
    input:
        reports=[f"{RESULTS}/reports/L00{{lane}}/R{read}.txt" for read in READS],
        sheet=f"{RESULTS}/sheets/L00{{lane}}_R{READS[0]}.txt",
    output:
        **report_views(f"{RESULTS}/reports/L00{{lane}}"),
    log:
        f"{RESULTS}/logs/reports/L00{{lane}}.log",
    params:
        reads=lambda w, input: " ".join(
            f"R{read}={shlex.quote(report)}" for read, report in zip(READS, input.reports)),
        frequency=config["report_frequency"],
        folder=f"{RESULTS}/reports/L00{{lane}}",
    shell:
        # a lane whose read files differ stops the run with the message on the terminal
        "bash {SCRIPTS:q}/sameReads.sh {wildcards.lane} {params.reads}"
        " && bash {SCRIPTS:q}/views.sh {QUILLSPLIT_REPORT:q} {params.frequency} {input.sheet:q}"
        " {params.folder:q} {input.reports[0]:q} 2> {log:q}"


rule run_report:
    input:
        reports=[f"{RESULTS}/reports/L00{lane}/R{READS[0]}.txt" for lane in LANES],
        # the lanes' read files are checked against each other first
        lanes=[f"{RESULTS}/reports/L00{lane}/report.txt" for lane in LANES],
        sheet=f"{RESULTS}/sheets/L00{LANES[0]}_R{READS[0]}.txt",
    output:
        **report_views(f"{RESULTS}/reports/run"),
    log:
        f"{RESULTS}/logs/reports/run.log",
    params:
        frequency=config["report_frequency"],
        folder=f"{RESULTS}/reports/run",
    shell:
        "bash {SCRIPTS:q}/views.sh {QUILLSPLIT_REPORT:q} {params.frequency} {input.sheet:q}"
        " {params.folder:q} {input.reports:q} 2> {log:q}"
