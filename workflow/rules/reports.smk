# Reports: R2 checked against R1 in each lane, then the views of each lane and, when the lanes
# share their samples, of the whole run. The collect jobs merge each lane and read file's report.

localrules:
    lane_report,
    run_report,


def report_views(folder):
    views = {
        "report": f"{folder}/report.txt",
        "explanation": f"{folder}/explanation.txt",
        "json": f"{folder}/report.json",
        "multiqc": directory(f"{folder}/multiqc"),
    }
    if REPORT_HTML:
        views["html"] = f"{folder}/report.html"
    return views


rule lane_report:
    input:
        reports=lambda w: [lane_read_report(w.lane, read) for read in READS],
        sheet=lambda w: sheet_file(w.lane, READS[0]),
    output:
        **report_views(f"{RESULTS}/reports/L00{{lane}}"),
    log:
        f"{RESULTS}/logs/reports/L00{{lane}}.log",
    params:
        reads=lambda w, input: " ".join(
            f"R{read}={shlex.quote(report)}" for read, report in zip(READS, input.reports)),
        frequency=config["report_frequency"],
        html="html" if REPORT_HTML else "no-html",
        folder=f"{RESULTS}/reports/L00{{lane}}",
    shell:
        # a lane whose read files differ stops the run with the message on the terminal
        "bash {SCRIPTS:q}/sameReads.sh {wildcards.lane} {params.reads}"
        " && bash {SCRIPTS:q}/views.sh {QUILLSPLIT_REPORT:q} {params.frequency} {input.sheet:q}"
        " {params.folder:q} {params.html} {input.reports[0]:q} 2> {log:q}"


rule run_report:
    input:
        reports=[lane_read_report(lane, READS[0]) for lane in LANES],
        # the lanes' read files are checked against each other first
        lanes=[f"{RESULTS}/reports/L00{lane}/report.txt" for lane in LANES],
        sheet=sheet_file(LANES[0], READS[0]),
    output:
        **report_views(f"{RESULTS}/reports/run"),
    log:
        f"{RESULTS}/logs/reports/run.log",
    params:
        frequency=config["report_frequency"],
        html="html" if REPORT_HTML else "no-html",
        folder=f"{RESULTS}/reports/run",
    shell:
        "bash {SCRIPTS:q}/views.sh {QUILLSPLIT_REPORT:q} {params.frequency} {input.sheet:q}"
        " {params.folder:q} {params.html} {input.reports:q} 2> {log:q}"
