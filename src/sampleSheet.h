#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "index.h"
#include "rowSearch.h"

/// The run's table of samples: row r pairs an index with an output file name.
class SampleSheet {
 public:
  virtual ~SampleSheet();
  /// Appends a row.
  virtual void add(const std::string& fn, Index* ind);
  /// Whether row 0's index is dual.
  virtual bool isDual();
  /// Whether any row's index is dual: whether a read's second index part decides anything.
  bool anyDual() const;
  /// Writes a listing of the rows to destination.
  virtual void dump(std::ostream& destination);
  /// Output file name of row position.
  virtual const std::string& getFN(int position);
  /// Index of row position.
  virtual Index* getIndex(int position);

  /// Loads a sample-sheet file; nullptr after a logged error or when it holds no data row.
  static SampleSheet* load(const char* inFN, bool hasSamples, bool reverse_second);
  /// First row, in row order, whose index matches read within stringency; -1 when none does.
  int check(const Index& read, Threshold stringency) const;
  /// Where the run's routing rule sends read (RowSearch::claim), rows naming one file, as the
  /// sheet writes it, counting as one file.
  RowSearch::Claim claim(const Index& read, Threshold stringency, int margin) const;
  /// Each row's output file as a number: rows naming one file, as the sheet writes it, share one.
  const std::vector<int>& fileNumbers() const { return fileOfRow; }
  /// Number of rows.
  int rows() const { return static_cast<int>(indices.size()); }
  /// Smallest distance between the indexes of two rows; row 0's length for a single row.
  int minHammingDistance() const;
  /// The sheet's own row indexes, in row order.
  const std::vector<Index*>* getIndices() const { return &indices; }

 protected:
  /// An empty sheet; sheets of a run are made by load.
  SampleSheet();

 private:
  static char* stripWhiteSpace(char* str);
  static std::string getName(char* buffer, std::string& sample, bool hasSample);

  std::vector<Index*> indices;
  RowSearch search;
  std::vector<std::string> sampleFN;
  std::vector<int> fileOfRow;  // rows naming one file share a number
  std::map<std::string, int> numberOfFile;
};
