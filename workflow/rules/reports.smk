# Reports: the views of each lane and of the whole run: when the lanes share their samples, the
# report one quillsplit run over all lanes would have written; else the run view, each lane's
# verdict beside the others. The demultiplexing jobs merge each lane and read file's report; one
# job writes all views, each of which takes a fraction of a second.

localrules:
    reports,


def report_views(folder, merged=True):
    views = [f"{folder}/report.txt"] if merged else []
    views += [
        f"{folder}/explanation.txt",
        f"{folder}/report.json",
        directory(f"{folder}/multiqc"),
    ]
    if REPORT_HTML:
        views.append(f"{folder}/report.html")
    return views


def lane_report_folder(lane):
    return f"{RESULTS}/reports/L00{lane}"


RUN_REPORT_FOLDER = f"{RESULTS}/reports/run"


def views_commands():
    """views.sh for every lane and, when the lanes share their samples, for the run"""
    views = [(lane_report_folder(lane), sheet_file(lane, READS[0]), f"{RUN_NAME}, lane {lane}",
              f"L00{lane}", [lane_read_report(lane, READS[0])]) for lane in LANES]
    if SAME_ROWS_IN_LANES:
        views.append((RUN_REPORT_FOLDER, sheet_file(LANES[0], READS[0]),
                      f"{RUN_NAME}, all lanes", "run",
                      [lane_read_report(lane, READS[0]) for lane in LANES]))
    html = "html" if REPORT_HTML else "no-html"
    commands = [
        f"bash {shlex.quote(SCRIPTS)}/views.sh {shlex.quote(QUILLSPLIT_REPORT)}"
        f" {config['report_frequency']} {shlex.quote(sheet)} {shlex.quote(folder)} {html}"
        f" {shlex.quote(title)} {shlex.quote(label)} {quoted(merged)}"
        for folder, sheet, title, label, merged in views]
    if not SAME_ROWS_IN_LANES:
        commands.append(
            f"bash {shlex.quote(SCRIPTS)}/runView.sh {shlex.quote(QUILLSPLIT_REPORT)}"
            f" {config['report_frequency']} {shlex.quote(RUN_REPORT_FOLDER)} {html}"
            f" {shlex.quote(RUN_NAME + ', all lanes')} "
            + quoted([f"L00{lane}={lane_read_report(lane, READS[0])}" for lane in LANES]))
    return " && ".join(commands)


rule reports:
    input:
        [lane_read_report(lane, read) for lane, read in LANE_READS],
        [sheet_file(lane, READS[0]) for lane in LANES],
    output:
        [report_views(lane_report_folder(lane)) for lane in LANES],
        report_views(RUN_REPORT_FOLDER, merged=SAME_ROWS_IN_LANES),
    log:
        f"{RESULTS}/logs/reports.log",
    params:
        views=views_commands(),
    shell:
        "({params.views}) 2> {log:q}"
