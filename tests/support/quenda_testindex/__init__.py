"""Test-support writer of quenda index directories, and a reference model of
the answers the library must give over them. Standard library only; zstd
comes from the system's libzstd."""

from .analyzer import default_analyzer, split_words
from .bloom import bloom_bits, bloom_hashes, bloom_positions, encode_bloom_section
from .edits import flip, patch, truncate
from .filebytes import FileBytes
from .meta import build_meta
from .model import (IndexModel, ScoredDoc, TopKCollector, average_field_length, bm25_idf,
                    bm25_score, collect_top, merge_hits)
from .postings import (assemble_posting_list, encode_inline_postings, encode_posting_blocks,
                       encode_posting_list)
from .sample import SAMPLE_SCHEMA, build_sample_index, sample_documents
from .schema import FieldSpec, QueryRouter, Schema, SparseVectorConfig, write_raw_schema, write_schema
from .segment import Doc, Segment, SegmentOptions, build_segment
from .segment_id import parse_segment_id, segment_file_name
from .store import STORE_MAGIC, assemble_store, build_store, encode_store_block
from .term_info import ExternalTermInfo, InlineTermInfo, encode_term_info, inline_fits
from .terms import TERMS_MAGIC, assemble_terms, build_terms, encode_terms_block, term_key
from .values import Value, encode_document
from .vint import encode_vint
from .writer import IndexWriter
from . import zstd

__all__ = [name for name in dir() if not name.startswith("_")]
