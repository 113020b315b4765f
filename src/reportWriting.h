#pragma once

#include <cstdio>

#include "runReport.h"

/// Writes the configuration block exactly as quillsplit does.
void writeConfiguration(const RunConfig& config, FILE* dest);
/// Writes the configuration block, the read count and, with a sheet, the loss line, the
/// threshold and distance lines, the clash warning and the table: the report up to its index
/// summary.
void writeReportHead(const RunReport& report, FILE* dest);
/// Writes the clusters of a run folder's tiles, after the index summary: a line saying whether
/// the reads that failed the filter were written, a header line and a line per tile; nothing
/// for a run of FASTQ inputs alone.
void writeClusters(const RunReport& report, FILE* dest);
/// Writes the whole report: the head, the index summary of listed and unexpected codes and the
/// clusters of a run folder's tiles.
void writeRunReport(const RunReport& report, FILE* dest);
