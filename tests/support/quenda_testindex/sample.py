"""A small, readable sample index: walks and trails, in three segments."""

from __future__ import annotations

from .schema import FieldSpec, Schema
from .writer import IndexWriter

SAMPLE_SCHEMA = Schema((
    FieldSpec("title", "text", tokenizer="default"),
    FieldSpec("body", "text", tokenizer="default"),
    FieldSpec("tags", "text", tokenizer="default", multi=True),
    FieldSpec("distance_km", "f64"),
    FieldSpec("year_opened", "u64"),
    FieldSpec("elevation_gain_m", "i64"),
))

# (title, body, tags, distance_km, year_opened, elevation_gain_m)
_WALKS = [
    ("Cliff Top Stroll", "A gentle path along the cliffs with sea views and wildflowers in spring.",
     ["coast", "easy", "flowers"], 4.2, 1987, 60),
    ("Banksia Loop", "Shady loop through banksia woodland where honeyeaters feed at dawn.",
     ["woodland", "birds", "easy"], 3.1, 1995, 25),
    ("Lighthouse Walk", "Walk out to the old lighthouse and watch whales pass in winter.",
     ["coast", "whales", "history"], 6.5, 1979, 110),
    ("Wetland Boardwalk", "A flat boardwalk over the wetland, busy with frogs and herons.",
     ["wetland", "birds", "easy", "accessible"], 2.0, 2004, 0),
    ("Karri Giants Trail", "Tall karri forest, cool and green, with a creek crossing halfway.",
     ["forest", "creek"], 8.4, 1991, 240),
    ("Quenda Track", "Look for quenda digging in the leaf litter along this quiet bush track.",
     ["bush", "animals", "easy"], 2.7, 2010, 35),
    ("Sunset Dunes", "Soft sand dunes that glow orange at sunset; bring water.",
     ["coast", "dunes", "sunset"], 5.0, 1999, 80),
    ("Orchid Gully", "Spring orchids bloom along the gully floor beside a trickling stream.",
     ["flowers", "forest", "spring"], 3.6, 2001, 150),
    ("River Bend Ramble", "Follow the river to a sandy bend, good for a swim and a picnic.",
     ["river", "picnic", "easy"], 4.8, 1985, 20),
    ("Granite Peak Climb", "A steep climb to granite boulders and a wide view over the forest.",
     ["forest", "summit", "views"], 7.2, 1993, 520),
    ("Tuart Woodland Walk", "Old tuart trees shelter cockatoos and the occasional kangaroo.",
     ["woodland", "birds", "animals"], 5.5, 2006, 45),
    ("Rock Pool Wander", "At low tide the rock pools are full of crabs, anemones and little fish.",
     ["coast", "rockpools", "easy"], 1.8, 2012, 10),
    ("Wildflower Way", "A spring carpet of everlastings and kangaroo paws beside the path.",
     ["flowers", "spring", "easy"], 3.3, 2008, 30),
    ("Misty Valley Track", "Morning mist lifts from the valley; listen for the whipbird call.",
     ["forest", "birds", "valley"], 6.0, 1997, 190),
    ("Harbour Foreshore", "An easy foreshore path past cafes, boats and pelicans.",
     ["coast", "cafes", "easy", "accessible"], 3.9, 2015, 5),
    ("Waterfall Circuit", "A circuit to two waterfalls that run strongly after winter rain.",
     ["waterfall", "forest", "creek"], 5.7, 1989, 210),
    ("Salt Lake Shore", "Pink salt lake shores with flamingo-pink water and wading birds.",
     ["lake", "birds"], 4.4, 2003, 15),
    ("Heritage Mill Walk", "Past the old timber mill and its restored steam engine.",
     ["history", "forest", "easy"], 2.9, 1984, 40),
    ("Koala Corridor", "A quiet corridor of gum trees where koalas doze in the forks.",
     ["animals", "woodland"], 3.8, 2011, 55),
    ("Headland Lookout", "Short climb to a headland lookout with dolphins below.",
     ["coast", "views", "dolphins"], 2.4, 1992, 95),
    ("Limestone Caves Path", "The path winds between limestone caves cool in summer.",
     ["caves", "forest"], 3.0, 1976, 70),
    ("Paperbark Swamp", "Paperbark trees stand in the swamp, with frogs singing after dark.",
     ["wetland", "frogs"], 2.2, 2007, 5),
    ("Ridge Line Trek", "A long ridge walk with views of the coast and the forest together.",
     ["views", "coast", "forest"], 12.5, 1998, 430),
    ("Blossom Orchard Lane", "Apple blossom in spring and cider at the orchard gate.",
     ["spring", "picnic", "easy"], 3.4, 2016, 25),
    ("Seagrass Bay", "Snorkel the seagrass bay and meet turtles and cuttlefish.",
     ["coast", "swim"], 1.5, 2013, 5),
    ("Moonrise Beach", "Walk the beach at moonrise and hear the waves hush the sand.",
     ["coast", "beach", "easy"], 4.0, 2000, 10),
    ("Fern Glade", "Tree ferns and moss in a cool glade; a quiet place to rest.",
     ["forest", "ferns", "quiet"], 2.6, 1994, 60),
    ("Pelican Point", "Pelicans gather at the point; bring a camera and patience.",
     ["birds", "river", "easy"], 2.1, 2009, 5),
    ("Honey Farm Meander", "Meander past hives and flowering gums to taste fresh honey.",
     ["bees", "picnic", "flowers"], 3.2, 2014, 20),
    ("Starlight Campground Loop", "An evening loop from the campground under bright stars.",
     ["stars", "night", "easy"], 2.8, 2018, 15),
]

_SEGMENT_SIZES = (12, 10, 8)


def sample_documents() -> list[dict]:
    docs = []
    for title, body, tags, km, year, gain in _WALKS:
        docs.append({"title": title, "body": body, "tags": tags, "distance_km": km,
                     "year_opened": year, "elevation_gain_m": gain})
    return docs


def build_sample_index(path) -> IndexWriter:
    """Write the sample index (30 walks in segments of 12, 10 and 8 documents)
    to `path`; returns the writer, whose model() gives the expected answers."""
    writer = IndexWriter(path, SAMPLE_SCHEMA)
    docs = sample_documents()
    start = 0
    for size in _SEGMENT_SIZES:
        writer.add_segment(docs[start:start + size])
        start += size
    writer.write_segments()
    return writer
